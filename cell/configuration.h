// The configuration sequence: load the cell configuration, identify the Ei
// and the robot, show what was found, assign the script and restart the
// robot. Stops at the first failing step after one report.
#pragma once

#include "cell/cell_state.h"

void LoadConfiguration(CellState& state, const CellLabels& labels);
