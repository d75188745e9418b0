// Test access to what no operation of the world reaches: the values kept
// between calls, and counters set near the end of their range.
#pragma once

#include "cellsim/world.h"

namespace cellsim {

struct WorldAccess {
  // The next step works out the next event, the scan count and the switch
  // word the long way, as if nothing were known from the previous call.
  static void ForgetKept(World& w) {
    w.ForgetNextEvent();
    w.switchesStale_ = true;
    w.scanIndexAt_ = kUnknownEvent;
  }
  static LoadCounters& Counters(World& w) { return w.counters; }
  static int32_t& ModHardware(World& w) { return w.modHardware; }
};

}  // namespace cellsim
