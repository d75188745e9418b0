// The simulated cell's extra exports as typed pointers, looked up by name in
// a bound library through the host's own lookup (GetProcAddress, dlsym), so
// that every host resolves the same set the same way.
#pragma once

#include "cellsim/cellsim_api.h"

struct CellExtras {
  decltype(&cellsimSnapshotGet) snapshot = nullptr;
  decltype(&cellsimClockUseDriven) useDriven = nullptr;
  decltype(&cellsimClockAdvance) advance = nullptr;
  decltype(&cellsimClockNow) now = nullptr;
  decltype(&cellsimFaultInject) inject = nullptr;
  decltype(&cellsimEiDropAfter) dropEi = nullptr;
  decltype(&cellsimFaultClear) clear = nullptr;

  // lookup(name) gives the export's address or null. False when one is
  // missing: the library is not the simulated cell.
  template <class Lookup>
  bool Resolve(Lookup lookup) {
    bool ok = One(lookup, "cellsimSnapshotGet", snapshot);
    ok = One(lookup, "cellsimClockUseDriven", useDriven) && ok;
    ok = One(lookup, "cellsimClockAdvance", advance) && ok;
    ok = One(lookup, "cellsimClockNow", now) && ok;
    ok = One(lookup, "cellsimFaultInject", inject) && ok;
    ok = One(lookup, "cellsimEiDropAfter", dropEi) && ok;
    ok = One(lookup, "cellsimFaultClear", clear) && ok;
    return ok;
  }

 private:
  template <class Lookup, class F>
  static bool One(Lookup& lookup, const char* name, F& out) {
    out = reinterpret_cast<F>(lookup(name));
    return out != nullptr;
  }
};
