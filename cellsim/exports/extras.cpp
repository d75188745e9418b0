// The simulated cell's own exports, beside the klv entry points: the
// snapshot, the driven clock and fault injection (cellsim/cellsim_api.h).
// They take the lock themselves; none counts for fault injection.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "cellsim/exports/entry.h"

using namespace cellsim;

extern "C" {

// Advance and Returning run before the arguments are checked, so the view is republished even when
// this call then fails. A size smaller than two int32 values is refused. A larger size that is
// still short of the snapshot gets only the snapshot's first size bytes: 8 copies 8 bytes, and any
// size above sizeof(CellSnapshot) copies the whole snapshot.
CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimSnapshotGet(CellSnapshot* out, int32_t size) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  g.Advance();
  g.Returning();
  if (out == nullptr) return kNullArgument;
  if (size < static_cast<int32_t>(2 * sizeof(int32_t))) return kBadSize;
  CellSnapshot s;
  g.FillSnapshot(s);
  std::memcpy(out, &s, std::min<size_t>(static_cast<size_t>(size), sizeof s));
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockUseDriven(int32_t on) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // Any non-zero value turns the driven clock on. The mode is set before Advance, so the world is
  // brought forward under the new mode.
  g.clock.SetDriven(on != 0);
  g.Advance();
  g.Returning();  // a reader must know at once whether time runs by itself
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

// A negative step is refused before the mode is checked. In driven mode, Returning only
// republishes the view; the event log's lines are written out only while time runs by itself.
CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockAdvance(int32_t milliseconds) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  if (milliseconds < 0) return kBadNumber;
  if (!g.clock.driven) return kBadMode;
  g.clock.Advance(milliseconds);
  g.Advance();
  g.Returning();
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockNow(int64_t* milliseconds) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // The null check comes first, so a call with a null pointer brings nothing forward.
  if (milliseconds == nullptr) return kNullArgument;
  g.Advance();
  g.Returning();
  // The result is the time since the configuration's start, for example now 5300 and start 5000
  // give 300, and 0 before any configuration is loaded.
  const WorldState& w = g.world.State();
  *milliseconds = w.configured ? w.now - w.start : 0;
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimFaultInject(const char* entryName, int32_t afterCalls,
                                                       int32_t persistent) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  if (entryName == nullptr) return kNullArgument;
  // "*" stands for every entry point and is passed on as index -1. Any other name must be in the
  // entry-point list.
  int index = std::strcmp(entryName, "*") == 0 ? -1 : KlvEntryPointIndex(entryName);
  // An unknown name and a negative count both give kBadNumber. The fault calls neither advance the
  // world nor republish the view.
  if ((index < 0 && std::strcmp(entryName, "*") != 0) || afterCalls < 0) return kBadNumber;
  g.faults.Inject(index, afterCalls, persistent != 0);
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimEiDropAfter(int32_t calls, int32_t durationMs) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // Any call count of 0 or more is accepted, but the drop must last at least 1 ms.
  if (calls < 0 || durationMs < 1) return kBadNumber;
  g.faults.DropEiAfter(calls, durationMs);
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimFaultClear(void) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  g.faults.Clear();
  return kOk;
} catch (...) {
  return Unexpected(__func__);
}

}  // extern "C"
