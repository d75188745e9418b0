// The sort cycle: sweep the switches, choose and run the next macro, wait
// for it, show the syntax-error result; until a library call fails or the
// operator gives up on a non-responding Ei.
#pragma once

#include "cell/cell_state.h"
#include "platform/winapi.h"

// The completion poll: after starting a macro the cycle sleeps this long,
// then asks whether the Ei responds and whether the macro still runs.
inline constexpr DWORD kCompletionPollMs = 500;
// The cycle's own Ei prompt (kEiNotRespondingText): owned by the window,
// application-modal.
inline constexpr UINT kCyclePromptStyle = MB_RETRYCANCEL | MB_ICONERROR;  // 0x15
// The captions the cycle shows: the sensor word of a sweep, the macro while
// it runs (repainted at once), the macro once it stopped (followed by the
// syntax-error line).
inline constexpr char kSwitchReadFormat[] = "Switch %d read.\n Value = %d";
inline constexpr char kMacroRunningFormat[] = "Executando opera\xE7\xE3o \"%s\".";
inline constexpr char kMacroFinishedFormat[] = "Macro \"%s\" finished running.";

void RunSortCycle(CellState& state, SortState& sort, const CellLabels& labels);
