/*
 * Arms and counts simulated failures for the exports. Inject makes one entry point, or every entry
 * point when the index is -1, fail after a number of good calls. DropEiAfter schedules an Ei
 * outage after a number of calls of any entry point. Apply arms both from a loaded configuration,
 * mapping the entry name "*" to -1. Count is then called once per counted entry call: it consumes
 * both countdowns and says whether that call fails.
 */
#include "cellsim/fault_injection.h"

#include <cstdio>

#include "cellsim/world.h"
#include "robotlib/klv_api.h"

namespace cellsim {

void FaultInjection::Inject(int entryIndex, int32_t afterCalls, bool persistentFault) {
  on = true;
  index = entryIndex;
  left = afterCalls;
  persistent = persistentFault;
  fired = false;
  calls = 0;
}

void FaultInjection::DropEiAfter(int32_t callCount, int32_t durationMs) {
  eiDropLeft = callCount;
  eiDropMs = durationMs;
}

void FaultInjection::Clear() {
  on = false;
  fired = false;
  eiDropLeft = -1;
}

void FaultInjection::Apply(const Config& c) {
  if (c.inject.set) {
    Inject(c.inject.entry == "*" ? -1 : KlvEntryPointIndex(c.inject.entry.c_str()),
           c.inject.afterCalls, c.inject.persistent);
  }
  if (c.eiDropAfterCalls >= 0) DropEiAfter(c.eiDropAfterCalls, c.eiDropMs);
}

bool FaultInjection::Count(int entry, bool configured, World& world, std::string& text) {
  if (configured && eiDropLeft >= 0) {
    // The drop is counted only while a configuration is loaded. DropEiAfter(2, d) lets two calls
    // pass and starts a d-millisecond outage at the world's current time on the third call, then
    // disarms the drop.
    if (eiDropLeft == 0) {
      world.AddOutage(world.State().now, eiDropMs);
      eiDropLeft = -1;
    } else {
      --eiDropLeft;
    }
  }
  // Example: Inject(i, 2, false) lets calls 1 and 2 of entry i through, taking left to 0. Call 3
  // fails with "call 3" in the text and disarms the injection. A persistent injection keeps fired
  // set, so every later call of i fails as well.
  if (!on || (index >= 0 && index != entry)) return false;
  ++calls;
  if (fired || left == 0) {
    fired = true;
    if (!persistent) on = false;
    char line[200];
    std::snprintf(line, sizeof line, "Injected fault: %s failed (call %lld after the injection).",
                  kKlvEntryPointNames[entry], static_cast<long long>(calls));
    text = line;
    return true;
  }
  --left;
  return false;
}

}  // namespace cellsim
