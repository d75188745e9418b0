// The reader of the simulated cell's event log, line by line, for every
// tool that reads the log (the timeline, the study). An event line is a
// JSON object with a numeric "t" (whole milliseconds, 0 up to about 290
// million years) and a string "event"; the names of the events and of their
// keys are the cell's own (cellsim/event_log_protocol.h).
//
// The lines the cell writes (a flat object of plain ASCII texts and whole
// numbers, nothing escaped) are read in place, without copying; any other
// line goes through the full JSON reader (jsonl.h), which gives the same
// fields for the lines both accept.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cellsim/event_log_protocol.h"
#include "timeline/jsonl.h"

class EventLogReader {
 public:
  enum class Line { kBlank, kBad, kEvent };

  // Reads one line (without its line feed). kBlank: only white space;
  // kBad: not a JSON object, or without a numeric t and a string event.
  // What the accessors give stays valid until the next Read, as long as
  // the line's bytes do.
  Line Read(std::string_view line);
  // For a reader that looks at a few events of a long log: a line that
  // begins as the cell writes it ({"t":T,"event":"E",...) gives its time
  // and event at once, its other fields when first asked for; any other
  // line is read as Read does. A line damaged after its event is then not
  // noticed (its other fields are absent), where Read calls it bad, and a
  // repeated t or event counts with its first value, not its last.
  Line ReadHead(std::string_view line);

  int64_t Time() const { return timeMs_; }
  std::string_view Event() const { return eventName_; }
  // A string field's text ("" when absent or not a string).
  std::string_view Text(std::string_view key) const;
  // A number field as a whole number, cut towards zero; fallback when
  // absent, not a number or not within +-2e9.
  int32_t Int(std::string_view key, int32_t fallback) const;

 private:
  struct Field {
    std::string_view key;
    JsonField::Type type;
    std::string_view text;
    double number;
  };
  // Reads the plain form from line[at] on, after `fields` plain fields
  // already read (0: the whole line, from its '{').
  bool ReadPlain(std::string_view line, size_t at, size_t fields) const;
  void ReadParsed() const;
  void ReadRest() const;
  // The field of that key, nullptr when absent (the last one if repeated).
  const Field* Find(std::string_view key) const;

  // The fields of the line: in plain_ when read in place, else in fields_
  // over the full reader's parsed_.
  // Read on demand after ReadHead, hence mutable.
  static constexpr size_t kPlainFields = 16;
  mutable Field plain_[kPlainFields] = {};
  mutable size_t count_ = 0;
  mutable std::vector<Field> fields_;
  mutable std::vector<JsonField> parsed_;
  mutable const Field* begin_ = nullptr;
  mutable const Field* end_ = nullptr;
  mutable int time_ = -1;         // the plain fields' index of t, -1 when none
  mutable int event_ = -1;        // and of event
  mutable bool pending_ = false;  // ReadHead left the other fields unread
  std::string_view line_;
  size_t restAt_ = 0;
  int64_t timeMs_ = 0;
  std::string_view eventName_;
};
