#include "cellsim/event_log.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "cellsim/event_log_protocol.h"
#include "cellsim/text_util.h"

namespace cellsim {

namespace {

// Bytes the log holds in memory before they are written out.
constexpr size_t kBlock = 64 * 1024;
// Room past a block for the line that fills it.
constexpr size_t kSlack = 4096;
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

char* EventLog::Room(size_t n) {
  if (used_ + n > block_.size()) {
    if (used_ > 0) Flush();
    if (n > block_.size()) block_.resize(std::max(n, kBlock + kSlack));
  }
  return block_.data() + used_;
}

void EventLog::LineEnded() {
  if (used_ >= kBlock) Flush();
}

LogLine::LogLine(EventLog* log, std::string_view event, int64_t t)
    : log_(log && log->IsOpen() ? log : nullptr) {
  if (!log_) return;
  // {"t":T,"event":"E"
  char* p = log_->Room(event_log::kTime.size() + 20 + event_log::kEvent.size() + event.size() + 10);
  *p++ = '{';
  *p++ = '"';
  p = std::copy(event_log::kTime.begin(), event_log::kTime.end(), p);
  *p++ = '"';
  *p++ = ':';
  p = std::to_chars(p, p + 20, t).ptr;
  *p++ = ',';
  *p++ = '"';
  p = std::copy(event_log::kEvent.begin(), event_log::kEvent.end(), p);
  *p++ = '"';
  *p++ = ':';
  *p++ = '"';
  p = std::copy(event.begin(), event.end(), p);
  *p++ = '"';
  log_->Put(p);
}

LogLine::~LogLine() {
  if (!log_) return;
  char* p = log_->Room(2);
  *p++ = '}';
  *p++ = '\n';
  log_->Put(p);
  log_->LineEnded();
}

char* LogLine::Key(std::string_view key, size_t valueBytes) {
  char* p = log_->Room(key.size() + 4 + valueBytes);
  *p++ = ',';
  *p++ = '"';
  p = std::copy(key.begin(), key.end(), p);
  *p++ = '"';
  *p++ = ':';
  return p;
}

LogLine& LogLine::Int(std::string_view key, int64_t value) {
  if (!log_) return *this;
  char* p = Key(key, 20);
  log_->Put(std::to_chars(p, p + 20, value).ptr);
  return *this;
}

LogLine& LogLine::Text(std::string_view key, std::string_view text) {
  if (!log_) return *this;
  char* p = Key(key, 2 + kJsonTextMaxGrowth * text.size());
  *p++ = '"';
  p = WriteJsonText(p, text);
  *p++ = '"';
  log_->Put(p);
  return *this;
}

LogLine& LogLine::Word(std::string_view key, std::string_view word) {
  if (!log_) return *this;
  char* p = Key(key, 2 + word.size());
  *p++ = '"';
  p = std::copy(word.begin(), word.end(), p);
  *p++ = '"';
  log_->Put(p);
  return *this;
}

}  // namespace cellsim
