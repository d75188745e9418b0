#include "cellsim/event_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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

void EventLog::Open(FILE* file, std::string path) {
  Close();
  file_ = file;
  path_ = std::move(path);
  if (!file_) return;
  if (block_.size() < kBlock + kSlack) block_.resize(kBlock + kSlack);
  writtenNs_ = HostNs();
}

void EventLog::Close() {
  if (!file_) return;
  Flush();  // a failed write closes the file itself
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void EventLog::Flush() {
  if (!file_) {
    used_ = 0;
    return;
  }
  errno = 0;
  const bool written = used_ == 0 || std::fwrite(block_.data(), 1, used_, file_) == used_;
  used_ = 0;
  if (!written || std::fflush(file_) != 0) {
    WriteFailed(errno != 0 ? errno : EIO);
    return;
  }
  writtenNs_ = HostNs();
}

void EventLog::WriteFailed(int errorNumber) {
  const char* reason = std::strerror(errorNumber);
  std::fprintf(stderr, "cellsim: the event log %s cannot be written: %s; it stops here\n",
               path_.c_str(), reason);
  failure_ = "Cannot write the event log " + path_ + ": " + reason +
             "; the log stops here, the run goes on.";
  std::fclose(file_);
  file_ = nullptr;
}

bool EventLog::TakeFailure(std::string& text) {
  if (failure_.empty()) return false;
  text.swap(failure_);
  failure_.clear();
  return true;
}

void EventLog::MacroEnded() {
  if (file_ && HostNs() - writtenNs_ >= kFollowNs) Flush();
}

void EventLog::MakeRoom(size_t n) {
  if (used_ > 0) Flush();
  if (n > block_.size()) block_.resize(std::max(n, kBlock + kSlack));
}

}  // namespace cellsim
