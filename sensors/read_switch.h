// Reading one switch of the Electronics Interface, once the library has
// refreshed it.
#pragma once

#include <cstdint>

#include "robotlib/klv_api.h"

// The switch's value as the library gives it, or -1 when a library call
// failed or the operator ended the wait at a prompt (a box has then been
// shown already).
int32_t ReadSwitch(KlvHandle eiHandle, int32_t switchNumber);
