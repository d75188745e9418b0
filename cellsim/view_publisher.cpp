#include "cellsim/view_publisher.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cellsim/view_protocol.h"

namespace cellsim {

namespace {

// The live writer of an existing object, or 0 when it has none: too small
// to be a view, never published, or published by a process that has ended.
pid_t LiveWriter(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return 0;
  struct stat st {};
  pid_t pid = 0;
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(CellViewShared))) {
    void* p = mmap(nullptr, sizeof(CellViewShared), PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      const CellViewShared* view = static_cast<const CellViewShared*>(p);
      if (view->magic == CELLSIM_VIEW_MAGIC) pid = cellsim_view::ViewWriterPid(*view);
      munmap(p, sizeof(CellViewShared));
    }
  }
  close(fd);
  return cellsim_view::WriterAlive(pid) ? pid : 0;
}

}  // namespace

ViewPublisher::OpenResult ViewPublisher::Open(const std::string& name, std::string& problem) {
  Close();
  ownerPid_ = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    if (fd >= 0 || errno != EEXIST) break;
    if (pid_t owner = LiveWriter(name)) {
      ownerPid_ = owner;
      return OpenResult::kTaken;
    }
    shm_unlink(name.c_str());  // stale: its writer is gone
  }
  if (fd < 0) {
    problem = "Cannot create the shared-memory view " + name + ": " + std::strerror(errno) + ".";
    return OpenResult::kError;
  }
  struct stat st {};
  if (ftruncate(fd, cellsim_view::kViewObjectBytes) != 0 || fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    shm_unlink(name.c_str());
    problem = "Cannot size the shared-memory view " + name + ": " + std::strerror(e) + ".";
    return OpenResult::kError;
  }
  void* p =
      mmap(nullptr, cellsim_view::kViewObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  close(fd);
  if (p == MAP_FAILED) {
    shm_unlink(name.c_str());
    problem = "Cannot map the shared-memory view " + name + ": " + std::strerror(e) + ".";
    return OpenResult::kError;
  }
  view_ = static_cast<CellViewShared*>(p);
  published_ = false;
  std::memset(view_, 0, cellsim_view::kViewObjectBytes);  // sequence 0, nothing published yet
  // Owned from the start: another cell seeing the object before the first
  // snapshot must not take it for a stale one.
  view_->snapshot.writerPid = static_cast<int32_t>(getpid());
  std::atomic_ref<uint32_t>(view_->magic).store(CELLSIM_VIEW_MAGIC, std::memory_order_release);
  name_ = name;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return OpenResult::kOpen;
}

void ViewPublisher::Close() {
  if (view_ == nullptr) return;
  cellsim_view::ViewMarkReleased(*view_);  // a reader still mapping it sees the cell end
  munmap(view_, cellsim_view::kViewObjectBytes);
  view_ = nullptr;
  // Another cell may have replaced the object under the name since: remove
  // only our own.
  int fd = shm_open(name_.c_str(), O_RDONLY, 0);
  if (fd >= 0) {
    struct stat st {};
    bool ours = fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    close(fd);
    if (ours) shm_unlink(name_.c_str());
  }
  name_.clear();
}

void ViewPublisher::Publish(const CellSnapshot& snapshot) {
  if (view_ == nullptr) return;
  cellsim_view::ViewNoteCall(*view_, cellsim_view::MonotonicMs());
  if (!published_) {
    cellsim_view::ViewWrite(*view_, snapshot);
    published_ = true;
  } else if (!cellsim_view::ViewWriteChanged(*view_, snapshot, last_)) {
    return;
  }
  std::memcpy(&last_, &snapshot, sizeof last_);
}

}  // namespace cellsim
