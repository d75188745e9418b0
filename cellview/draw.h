// Drawing of the live view with FLTK primitives, into the current window at
// the fixed layout of cell_model.h. Plain free functions: call them from a
// window's draw().
#pragma once

#include "cellsim/cellsim_api.h"

// The whole cell as the snapshot shows it; state is the header's word for
// it (CellStateText), drawn as a warning when quiet (no calls lately).
void DrawCellView(const CellSnapshot& s, const char* state, bool quiet);

// The screen shown while there is nothing to show: headline and the
// object's name with the reason underneath.
void DrawWaitingView(const char* headline, const char* detail);
