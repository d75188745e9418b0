// The names of the 89 klv entry points, in the order of the shared list.
#pragma once

#include "robotlib/klv_api.h"

namespace cellsim {

extern const char* const kEntryNames[kKlvEntryPointCount];

// Index of a name in kEntryNames, or -1.
int EntryPointIndex(const char* name);

}  // namespace cellsim
