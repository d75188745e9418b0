// A long run of the panel's sort cycle against the real cell library in
// virtual time, lean enough that its own bookkeeping does not grow: for the
// soak benchmark and its short form in the tests.
#pragma once

#include <cstdint>
#include <string>

#include "cellsim/cellsim_api.h"

struct SoakResult {
  bool started = false;   // the library bound and the configuration loaded
  std::string failure;    // the first thing that went wrong, in words
  bool conserved = true;  // parts conserved at every completion poll
  int64_t polls = 0;      // completion polls (conservation checks)
  int64_t macros = 0;     // macros started
  int64_t sleeps = 0;     // sleeps of the panel (5 ms and 500 ms)
  int32_t boxes = 0;      // boxes shown, the ending prompt included
  std::string firstBox;   // the text of the first box
  CellSnapshot final{};   // the world at the end
  // Memory, sampled when the first thousand parts had arrived and at the
  // end: resident set (/proc/self/statm) and heap in use (mallinfo2).
  int64_t rssAtThousandBytes = 0;
  int64_t rssAtEndBytes = 0;
  int64_t heapAtThousandBytes = 0;
  int64_t heapAtEndBytes = 0;
};

// Writes the soak configuration for `parts` parts into a scratch directory,
// runs one configuration press and one sort-cycle press until every part
// is sorted (ended by an Ei outage answered Cancel at the cycle's prompt),
// and reports what happened.
SoakResult RunSoak(int32_t parts, uint64_t seed);

// Every part delivered, on its own pallet or shipped from it, none lost,
// no fault and no box but the ending prompt.
bool SortedExactly(const SoakResult& r, std::string* why);
