// Fault injection: an entry point made to fail after a number of good calls,
// and the Ei made to drop after a number of calls of any entry point.
#pragma once

#include <cstdint>
#include <string>

#include "cellsim/config.h"

namespace cellsim {

class World;

struct FaultInjection {
  bool on = false;
  int index = -1;  // entry point; -1: any
  int64_t left = 0;
  bool persistent = false;
  bool fired = false;
  int64_t calls = 0;
  int64_t eiDropLeft = -1;  // -1: no drop pending
  int32_t eiDropMs = 0;

  // index -1 for any entry point.
  void Inject(int entryIndex, int32_t afterCalls, bool persistentFault);
  void DropEiAfter(int32_t callCount, int32_t durationMs);
  void Clear();
  // The [faults] settings of a configuration being loaded.
  void Apply(const Config& c);

  // Whether Count can do anything: an injection or an Ei drop is pending.
  // A call made while nothing is armed changes nothing, so it need not be
  // counted.
  bool Armed() const { return on || eiDropLeft >= 0; }

  // Counts one call of entry point index: starts a due Ei outage in the
  // world (when configured) and decides whether this call fails. True: the
  // call fails, text describes it.
  bool Count(int index, bool configured, World& world, std::string& text);
};

}  // namespace cellsim
