#include "cellview/view_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cellsim/view_protocol.h"

namespace {

// Attempts per poll while the writer holds the sequence odd. A write is a
// copy of a few kilobytes, so a handful of retries nearly always succeeds.
constexpr int kReadAttempts = 16;

ViewState Attach(ViewReader& reader) {
  int fd = shm_open(reader.name, O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT ? ViewState::kAbsent : ViewState::kInvalid;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(CellViewShared))) {
    close(fd);
    return ViewState::kInvalid;
  }
  // The library's calls follow the snapshot in an object long enough.
  bool calls = info.st_size >= static_cast<off_t>(cellsim_view::kViewObjectBytes);
  size_t bytes = calls ? cellsim_view::kViewObjectBytes : sizeof(CellViewShared);
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return ViewState::kInvalid;
  reader.view = static_cast<const CellViewShared*>(p);
  reader.mappedBytes = bytes;
  reader.haveCalls = calls;
  reader.ended = ViewState::kAbsent;
  reader.lastCallMs = 0;
  reader.device = info.st_dev;
  reader.inode = info.st_ino;
  reader.haveSnapshot = false;
  return ViewState::kUnchanged;
}

// Whether the name still refers to the object that is mapped.
bool SameObject(const ViewReader& reader) {
  int fd = shm_open(reader.name, O_RDONLY, 0);
  if (fd < 0) return false;
  struct stat info {};
  bool same = fstat(fd, &info) == 0 && info.st_dev == reader.device &&
              info.st_ino == reader.inode &&
              info.st_size >= static_cast<off_t>(sizeof(CellViewShared));
  close(fd);
  return same;
}

}  // namespace

bool ViewReaderInit(ViewReader& reader, const char* name) {
  std::memset(&reader, 0, sizeof reader);
  reader.view = nullptr;
  if (name == nullptr || name[0] != '/') return false;
  int n = std::snprintf(reader.name, sizeof reader.name, "%s", name);
  return n > 1 && static_cast<size_t>(n) < sizeof reader.name;
}

void ViewReaderDetach(ViewReader& reader) {
  if (reader.view != nullptr) {
    munmap(const_cast<CellViewShared*>(reader.view), reader.mappedBytes);
  }
  reader.view = nullptr;
  reader.mappedBytes = 0;
  reader.haveSnapshot = false;
  reader.haveCalls = false;
}

ViewState ViewReaderPoll(ViewReader& reader, CellSnapshot& out, bool checkIdentity) {
  if (reader.view != nullptr && checkIdentity && !SameObject(reader)) {
    // The name is gone or taken by another object: the mapping still holds
    // how the old one ended (released, or its writer gone), which a poll
    // that comes after the name was removed would otherwise never see.
    if (reader.haveCalls && cellsim_view::ViewReleased(*reader.view)) {
      reader.ended = ViewState::kReleased;
    } else if (pid_t writer = cellsim_view::ViewWriterPid(*reader.view);
               writer != 0 && !cellsim_view::WriterAlive(writer)) {
      reader.ended = ViewState::kEnded;
    }
    ViewReaderDetach(reader);
  }
  if (reader.view == nullptr) {
    ViewState attached = Attach(reader);
    // The cell seen last has ended and nothing has taken its name since.
    if (attached == ViewState::kAbsent && reader.ended != ViewState::kAbsent) return reader.ended;
    if (attached != ViewState::kUnchanged) return attached;
  }
  const CellViewShared* view = reader.view;
  uint32_t magic =
      std::atomic_ref<uint32_t>(const_cast<uint32_t&>(view->magic)).load(std::memory_order_acquire);
  if (magic != CELLSIM_VIEW_MAGIC) {
    // Not ours, or created but not yet stamped: look again from scratch.
    ViewReaderDetach(reader);
    return ViewState::kInvalid;
  }
  // A writer that has ended leaves its last snapshot (and perhaps an odd
  // sequence) behind: say so rather than show it as the present.
  if (reader.haveCalls) {
    if (cellsim_view::ViewReleased(*view)) return reader.ended = ViewState::kReleased;
    reader.lastCallMs = cellsim_view::ViewLastCall(*view);
  }
  pid_t writer = cellsim_view::ViewWriterPid(*view);
  if (writer != 0 && !cellsim_view::WriterAlive(writer)) return reader.ended = ViewState::kEnded;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    CellSnapshot copy;
    uint32_t sequence = 0;
    if (!cellsim_view::ViewTryRead(*view, copy, sequence)) continue;
    if (reader.haveSnapshot && sequence == reader.lastSequence) return ViewState::kUnchanged;
    if (copy.version == 0 && copy.size == 0) return ViewState::kBusy;  // nothing published yet
    if (copy.version != CELLSIM_SNAPSHOT_VERSION ||
        copy.size != static_cast<int32_t>(sizeof(CellSnapshot))) {
      ViewReaderDetach(reader);
      return ViewState::kInvalid;
    }
    out = copy;
    reader.lastSequence = sequence;
    reader.haveSnapshot = true;
    return ViewState::kFresh;
  }
  return ViewState::kBusy;
}

bool ViewReadOnce(const char* name, CellSnapshot& out) {
  ViewReader reader;
  if (!ViewReaderInit(reader, name)) return false;
  ViewState state = ViewReaderPoll(reader, out, false);
  for (int attempt = 0; attempt < 100 && state == ViewState::kBusy; ++attempt) {
    usleep(1000);
    state = ViewReaderPoll(reader, out, false);
  }
  ViewReaderDetach(reader);
  return state == ViewState::kFresh;
}
