// The simulated cell's event log (names and line format in
// event_log_protocol.h): the file, the block its lines are built in, and
// when that block is written out.
//
// Lines are built in place in one block and written out when the block is
// full, whenever the library flushes (clear, unload, reload, configuration
// save) and, while the cell's time runs by itself (a host at the operator's
// pace), at the end of every call that added lines: a process killed
// outright leaves the file with every line of its calls. A host that drives
// the clock (hours in seconds) gets large pieces instead: the full block,
// and a macro's end once a second of host time has passed since the last
// write (so that a reader following the file stays current). What is
// written does not depend on when: the bytes are those of a log written
// line by line.
//
// A write that fails (a full disk, a file size limit) stops the log: one
// line on standard error names the file and the system's reason, the file
// is closed, and the failure waits to be taken (TakeFailure) so that the
// library's next call can answer with it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cellsim/event_log_protocol.h"
#include "cellsim/text_util.h"

namespace cellsim {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog() { Close(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Takes over an open file for a new run, path its name in messages; the
  // log it wrote before (if any) is written out and closed first.
  void Open(FILE* file, std::string path);
  // Writes out what the block holds and closes the file.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // Writes out what the block holds.
  void Flush();
  // A macro has ended: writes out when a second of host time has passed
  // since the last write.
  void MacroEnded();
  // A call of the host ends: writes out the lines it added, if any.
  void CallEnded() {
    if (used_ > 0) Flush();
  }
  // A write failed since the last take: true, with the failure in words
  // ("Cannot write the event log PATH: REASON; ..."), once.
  bool TakeFailure(std::string& text);
  bool HasFailure() const { return !failure_.empty(); }

 private:
  friend class LogLine;
  // Room for n more bytes at the end of the block; Put moves the end on.
  char* Room(size_t n) {
    if (used_ + n > block_.size()) MakeRoom(n);
    return block_.data() + used_;
  }
  void MakeRoom(size_t n);
  void Put(char* end) { used_ = static_cast<size_t>(end - block_.data()); }
  // A line is complete: a full block is written out.
  void LineEnded() {
    if (used_ >= kBlock) Flush();
  }

  // Bytes the log holds in memory before they are written out.
  static constexpr size_t kBlock = 64 * 1024;
  // Room past a block for the line that fills it.
  static constexpr size_t kSlack = 4096;

  // Stops the log after a failed write, errorNumber the system's reason.
  void WriteFailed(int errorNumber);

  FILE* file_ = nullptr;
  std::string path_;
  std::string failure_;  // a failed write not yet taken
  std::string block_;    // the lines not yet written are [0, used_)
  size_t used_ = 0;
  int64_t writtenNs_ = 0;  // host time of the last write
};

// One line of the event log, built in place in the log's block:
// {"t":T,"event":"E" at construction, ,"key":value per field, and the
// closing } with its newline when it goes out of scope. Does nothing
// without an open log. Inline: the world makes one at every event.
class LogLine {
 public:
  // t: ms since the load.
  LogLine(EventLog* log, std::string_view event, int64_t t)
      : log_(log && log->IsOpen() ? log : nullptr) {
    if (!log_) return;
    // {"t":T,"event":"E"
    char* p =
        log_->Room(event_log::kTime.size() + 20 + event_log::kEvent.size() + event.size() + 10);
    *p++ = '{';
    p = Quoted(p, event_log::kTime);
    *p++ = ':';
    p = std::to_chars(p, p + 20, t).ptr;
    *p++ = ',';
    p = Quoted(p, event_log::kEvent);
    *p++ = ':';
    p = Quoted(p, event);
    log_->Put(p);
  }
  ~LogLine() {
    if (!log_) return;
    char* p = log_->Room(2);
    *p++ = '}';
    *p++ = '\n';
    log_->Put(p);
    log_->LineEnded();
  }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  LogLine& Int(std::string_view key, int64_t value) {
    if (!log_) return *this;
    char* p = Key(key, 20);
    log_->Put(std::to_chars(p, p + 20, value).ptr);
    return *this;
  }
  // Escaped as JSON.
  LogLine& Text(std::string_view key, std::string_view text) {
    if (!log_) return *this;
    char* p = Key(key, 2 + kJsonTextMaxGrowth * text.size());
    *p++ = '"';
    p = WriteJsonText(p, text);
    *p++ = '"';
    log_->Put(p);
    return *this;
  }
  // A plain ASCII word, as is.
  LogLine& Word(std::string_view key, std::string_view word) {
    if (!log_) return *this;
    log_->Put(Quoted(Key(key, 2 + word.size()), word));
    return *this;
  }

 private:
  // ,"key": and room for valueBytes after it.
  char* Key(std::string_view key, size_t valueBytes) {
    char* p = log_->Room(key.size() + 4 + valueBytes);
    *p++ = ',';
    p = Quoted(p, key);
    *p++ = ':';
    return p;
  }
  static char* Quoted(char* p, std::string_view s) {
    *p++ = '"';
    p = std::copy(s.begin(), s.end(), p);
    *p++ = '"';
    return p;
  }

  EventLog* log_;  // null: no log
};

}  // namespace cellsim
