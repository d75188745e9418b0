// The shared-memory view's sequence protocol, one copy for both sides: the
// library's publisher writes with ViewWrite, readers (cellview, tools,
// tests) copy with ViewTryRead. The layout itself is CellViewShared in
// cellsim_api.h.
//
// A seqlock: the writer makes the sequence odd, rewrites the snapshot and
// makes it even again; a reader's copy is good when the sequence was even
// and unchanged around it. Every word of the snapshot is moved with a
// relaxed atomic access, so the race between the writer's stores and a
// reader's loads is defined; the fences order those accesses against the
// sequence on weakly ordered processors as well.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "cellsim/cellsim_api.h"

namespace cellsim_view {

static_assert(sizeof(CellSnapshot) % sizeof(uint64_t) == 0, "snapshot moves in whole words");
static_assert(alignof(CellSnapshot) >= alignof(uint64_t), "snapshot is word aligned");
inline constexpr size_t kSnapshotWords = sizeof(CellSnapshot) / sizeof(uint64_t);

// ThreadSanitizer does not model fences (GCC refuses them under it). Its
// build orders the snapshot's words against the sequence through the
// accesses themselves instead: release stores after the odd count, acquire
// loads before the second read. The same order, a little stronger.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::memory_order kWordStore = std::memory_order_release;
inline constexpr std::memory_order kWordLoad = std::memory_order_acquire;
inline void Fence(std::memory_order) {}
#else
inline constexpr std::memory_order kWordStore = std::memory_order_relaxed;
inline constexpr std::memory_order kWordLoad = std::memory_order_relaxed;
inline void Fence(std::memory_order order) {
  std::atomic_thread_fence(order);
}
#endif

inline std::atomic_ref<uint32_t> Sequence(CellViewShared& view) {
  return std::atomic_ref<uint32_t>(view.sequence);
}

// Reads the sequence of a view mapped read-only. atomic_ref needs a mutable
// object; the load never writes through it.
inline uint32_t LoadSequence(const CellViewShared& view, std::memory_order order) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(view.sequence)).load(order);
}

// Publishes one snapshot. One writer at a time (the library's own lock).
inline void ViewWrite(CellViewShared& view, const CellSnapshot& snapshot) {
  std::atomic_ref<uint32_t> sequence = Sequence(view);
  uint32_t even = sequence.load(std::memory_order_relaxed) & ~1u;
  sequence.store(even + 1, std::memory_order_relaxed);
  Fence(std::memory_order_release);
  uint64_t words[kSnapshotWords];
  std::memcpy(words, &snapshot, sizeof words);
  uint64_t* target = reinterpret_cast<uint64_t*>(&view.snapshot);
  for (size_t i = 0; i < kSnapshotWords; ++i) {
    std::atomic_ref<uint64_t>(target[i]).store(words[i], kWordStore);
  }
  sequence.store(even + 2, std::memory_order_release);
}

// Publishes a snapshot over the one published before it (previous, which
// the view holds): only the words that differ are stored, and when none
// does the sequence stays as it is, so a reader has nothing new to copy.
// True when something was published.
inline bool ViewWriteChanged(CellViewShared& view, const CellSnapshot& snapshot,
                             const CellSnapshot& previous) {
  if (std::memcmp(&snapshot, &previous, sizeof snapshot) == 0) return false;
  uint64_t words[kSnapshotWords], before[kSnapshotWords];
  std::memcpy(words, &snapshot, sizeof words);
  std::memcpy(before, &previous, sizeof before);
  size_t first = 0;
  while (words[first] == before[first]) ++first;  // one differs: memcmp said so
  size_t last = kSnapshotWords - 1;
  while (words[last] == before[last]) --last;
  std::atomic_ref<uint32_t> sequence = Sequence(view);
  uint32_t even = sequence.load(std::memory_order_relaxed) & ~1u;
  sequence.store(even + 1, std::memory_order_relaxed);
  Fence(std::memory_order_release);
  uint64_t* target = reinterpret_cast<uint64_t*>(&view.snapshot);
  for (size_t i = first; i <= last; ++i) {
    if (words[i] != before[i]) std::atomic_ref<uint64_t>(target[i]).store(words[i], kWordStore);
  }
  sequence.store(even + 2, std::memory_order_release);
  return true;
}

// One attempt at a consistent copy. True with the copy in out and the
// sequence it belongs to in sequenceOut; false while the writer is mid-update
// (out may then hold a torn copy and must not be used).
inline bool ViewTryRead(const CellViewShared& view, CellSnapshot& out, uint32_t& sequenceOut) {
  uint32_t before = LoadSequence(view, std::memory_order_acquire);
  if (before & 1u) return false;
  uint64_t words[kSnapshotWords];
  uint64_t* source = reinterpret_cast<uint64_t*>(const_cast<CellSnapshot*>(&view.snapshot));
  for (size_t i = 0; i < kSnapshotWords; ++i) {
    words[i] = std::atomic_ref<uint64_t>(source[i]).load(kWordLoad);
  }
  Fence(std::memory_order_acquire);
  uint32_t after = LoadSequence(view, std::memory_order_relaxed);
  if (after != before) return false;
  std::memcpy(&out, words, sizeof words);
  sequenceOut = before;
  return true;
}

// The writer's process id as the snapshot last published it (0 before the
// first one). The field does not change during a writer's life, so it may be
// read without the sequence; it is read as the whole word the writer stores.
inline pid_t ViewWriterPid(const CellViewShared& view) {
  constexpr size_t kOffset = offsetof(CellSnapshot, writerPid);
  static_assert(kOffset % sizeof(uint64_t) == 0, "writerPid starts a word");
  uint64_t* source = reinterpret_cast<uint64_t*>(const_cast<CellSnapshot*>(&view.snapshot));
  uint64_t word =
      std::atomic_ref<uint64_t>(source[kOffset / sizeof(uint64_t)]).load(std::memory_order_relaxed);
  int32_t pid = 0;
  std::memcpy(&pid, &word, sizeof pid);  // the first int32 of the word in memory order
  return pid;
}

// Whether the process that published a snapshot is still there: kill with
// signal 0 fails with ESRCH once it has ended (EPERM: alive, not ours).
inline bool WriterAlive(pid_t pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// The library's calls, beside the snapshot. An object of kViewObjectBytes
// holds after CellViewShared when the library was last called and whether it
// has let the view go; a reader that maps only CellViewShared, or reads an
// object made without them, is not affected. Each is a word of its own,
// written outside the sequence. The time is stamped as every call returns:
// the cell moves only when it is called, so a reader can say how long it has
// been left alone. released is set before the library removes the object
// (it was unloaded, or its configuration cleared or replaced), so a reader
// still mapping it can tell a cell that has ended from one not started.
struct CellViewCalls {
  int64_t lastCallMs;  // CLOCK_MONOTONIC milliseconds of the latest call; 0 before it
  uint32_t released;   // 1 once the library has let the view go
  uint32_t reserved;   // 0
};
static_assert(sizeof(CellViewShared) % alignof(CellViewCalls) == 0, "calls start a word");
inline constexpr size_t kViewObjectBytes = sizeof(CellViewShared) + sizeof(CellViewCalls);

// The calls of a view mapped with kViewObjectBytes.
inline CellViewCalls& Calls(const CellViewShared& view) {
  auto* bytes = reinterpret_cast<unsigned char*>(const_cast<CellViewShared*>(&view));
  return *reinterpret_cast<CellViewCalls*>(bytes + sizeof(CellViewShared));
}

inline int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline void ViewNoteCall(CellViewShared& view, int64_t nowMs) {
  std::atomic_ref<int64_t>(Calls(view).lastCallMs).store(nowMs, std::memory_order_relaxed);
}
inline int64_t ViewLastCall(const CellViewShared& view) {
  return std::atomic_ref<int64_t>(Calls(view).lastCallMs).load(std::memory_order_relaxed);
}
inline void ViewMarkReleased(CellViewShared& view) {
  std::atomic_ref<uint32_t>(Calls(view).released).store(1, std::memory_order_release);
}
inline bool ViewReleased(const CellViewShared& view) {
  return std::atomic_ref<uint32_t>(Calls(view).released).load(std::memory_order_acquire) != 0;
}

}  // namespace cellsim_view
