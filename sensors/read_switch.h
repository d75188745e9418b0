// Reading one switch of the Electronics Interface, once the library has
// refreshed it.
#pragma once

#include <cstdint>

#include "platform/winapi.h"
#include "robotlib/klv_api.h"

// The switch poll: each poll sleeps this long, then asks for the mod value.
inline constexpr DWORD kSwitchPollMs = 5;
// The prompts of the wait for a switch (an Ei that stopped responding, a
// switch whose mod never changed): task-modal, without an owner.
inline constexpr UINT kSwitchPromptStyle = MB_RETRYCANCEL | MB_ICONERROR | MB_TASKMODAL;  // 0x2015
// The Ei prompt's text, shown by the switch wait and by the sort cycle: its
// first line, then the advice.
inline constexpr char kEiNotRespondingText[] = "Electronics Interface not responding.";
inline constexpr char kEiNotRespondingAdvice[] = "\nCheck cables and power light.";

// The switch's value as the library gives it, or -1 when a library call
// failed or the operator ended the wait at a prompt (a box has then been
// shown already).
int32_t ReadSwitch(KlvHandle eiHandle, int32_t switchNumber);
