// The sort cycle: sweep the switches, choose and run the next macro, wait
// for it, show the syntax-error result; until a library call fails or the
// operator gives up on a non-responding Ei.
#pragma once

#include "cell/cell_state.h"

void RunSortCycle(CellState& state, SortState& sort, const CellLabels& labels);
