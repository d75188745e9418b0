// The simulated cell's event log (names and line format in
// event_log_protocol.h): the file, the block its lines are built in, and
// when that block is written out.
//
// Lines are built in place in one block and written in large pieces: when
// the block is full, at a macro's end once a second of host time has passed
// since the last write (so that a reader following the file stays current),
// and whenever the library flushes (clear, unload, reload, configuration
// save). What is written does not depend on when: the bytes are those of a
// log written line by line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace cellsim {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog() { Close(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Takes over an open file for a new run; the log it wrote before (if any)
  // is written out and closed first.
  void Open(FILE* file);
  // Writes out what the block holds and closes the file.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // Writes out what the block holds.
  void Flush();
  // A macro has ended: writes out when a second of host time has passed
  // since the last write.
  void MacroEnded();

 private:
  friend class LogLine;
  // Room for n more bytes at the end of the block; Put moves the end on.
  char* Room(size_t n);
  void Put(char* end) { used_ = static_cast<size_t>(end - block_.data()); }
  // A line is complete: writes out a full block.
  void LineEnded();

  FILE* file_ = nullptr;
  std::string block_;  // the lines not yet written are [0, used_)
  size_t used_ = 0;
  int64_t writtenNs_ = 0;  // host time of the last write
};

// One line of the event log, built in place in the log's block:
// {"t":T,"event":"E" at construction, ,"key":value per field, and the
// closing } with its newline when it goes out of scope. Does nothing
// without an open log.
class LogLine {
 public:
  LogLine(EventLog* log, std::string_view event, int64_t t);  // t: ms since the load
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  LogLine& Int(std::string_view key, int64_t value);
  LogLine& Text(std::string_view key, std::string_view text);  // escaped as JSON
  LogLine& Word(std::string_view key, std::string_view word);  // a plain ASCII word, as is

 private:
  // ,"key": and room for valueBytes after it.
  char* Key(std::string_view key, size_t valueBytes);
  EventLog* log_;  // null: no log
};

}  // namespace cellsim
