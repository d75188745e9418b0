#include "cellsim/event_log.h"

#include <algorithm>
#include <chrono>

namespace cellsim {

namespace {

// A finished macro writes the log out when this much host time has passed
// since the last write, so that a reader following the file stays current.
constexpr int64_t kFollowNs = 1'000'000'000;

int64_t HostNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void EventLog::Open(FILE* file) {
  Close();
  file_ = file;
  if (!file_) return;
  if (block_.size() < kBlock + kSlack) block_.resize(kBlock + kSlack);
  writtenNs_ = HostNs();
}

void EventLog::Close() {
  if (!file_) return;
  Flush();
  std::fclose(file_);
  file_ = nullptr;
}

void EventLog::Flush() {
  if (!file_) {
    used_ = 0;
    return;
  }
  if (used_ > 0) {
    std::fwrite(block_.data(), 1, used_, file_);
    used_ = 0;
  }
  std::fflush(file_);
  writtenNs_ = HostNs();
}

void EventLog::MacroEnded() {
  if (file_ && HostNs() - writtenNs_ >= kFollowNs) Flush();
}

void EventLog::MakeRoom(size_t n) {
  if (used_ > 0) Flush();
  if (n > block_.size()) block_.resize(std::max(n, kBlock + kSlack));
}

}  // namespace cellsim
