// The sort decision: which macro the robot runs next, from one sweep's
// switches and the sort state kept between sweeps.
#pragma once

#include <cstdint>

#include "cell/cell_state.h"

struct SortDecision {
  int Macro;       // a MacroIndex
  SortState Next;  // the sort state after this decision
};

// Pure: the same state and sensor word always give the same decision.
SortDecision ChooseMacro(const SortState& state, int32_t SensorWord);
