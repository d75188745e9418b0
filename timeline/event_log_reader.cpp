#include "timeline/event_log_reader.h"

#include <cmath>

namespace {

namespace el = cellsim::event_log;

// A byte that stands for itself inside a JSON string: printable ASCII but
// the quote and the backslash.
bool PlainByte(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// A quoted plain text at line[i]; on success i is past the closing quote.
bool PlainText(std::string_view line, size_t& i, std::string_view& text) {
  if (i >= line.size() || line[i] != '"') return false;
  const size_t start = ++i;
  while (i < line.size() && PlainByte(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return false;
  text = line.substr(start, i - start);
  ++i;
  return true;
}

// A whole number at line[i] as JSON writes it (no leading zero, no '+'), of
// at most 15 digits so that it is exact as a double.
bool PlainNumber(std::string_view line, size_t& i, double& number) {
  const bool negative = i < line.size() && line[i] == '-';
  size_t at = negative ? i + 1 : i;
  const size_t first = at;
  int64_t value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - first < 15) {
    value = value * 10 + (line[at++] - '0');
  }
  const size_t digits = at - first;
  if (digits == 0 || (digits > 1 && line[first] == '0') || (negative && value == 0)) return false;
  // Anything more (a 16th digit, a fraction, an exponent) is for the full reader.
  if (at < line.size() && line[at] != ',' && line[at] != '}') return false;
  number = static_cast<double>(negative ? -value : value);
  i = at;
  return true;
}

}  // namespace

bool EventLogReader::ReadPlain(std::string_view line) {
  fields_.clear();
  size_t i = 0;
  if (line.empty() || line[i++] != '{') return false;
  for (;;) {
    Field f{{}, JsonField::kNull, {}, 0};
    if (!PlainText(line, i, f.key) || i >= line.size() || line[i++] != ':') return false;
    if (i < line.size() && line[i] == '"') {
      if (!PlainText(line, i, f.text)) return false;
      f.type = JsonField::kString;
    } else {
      if (!PlainNumber(line, i, f.number)) return false;
      f.type = JsonField::kNumber;
    }
    fields_.push_back(f);
    if (i >= line.size()) return false;
    const char next = line[i++];
    if (next == '}') return i == line.size();
    if (next != ',') return false;
  }
}

void EventLogReader::ReadParsed() {
  fields_.clear();
  for (const JsonField& f : parsed_) fields_.push_back({f.key, f.type, f.text, f.number});
}

EventLogReader::Line EventLogReader::Read(std::string_view line) {
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return Line::kBlank;
  if (!ReadPlain(line)) {
    if (!ParseJsonObject(line, parsed_)) return Line::kBad;
    ReadParsed();
  }
  const Field* t = Find(el::kTime);
  const Field* e = Find(el::kEvent);
  // Times beyond about 290 million years are not a run of this cell.
  if (t == nullptr || t->type != JsonField::kNumber || e == nullptr ||
      e->type != JsonField::kString || !(t->number >= 0 && t->number < 9e15)) {
    return Line::kBad;
  }
  time_ = static_cast<int64_t>(t->number);
  event_ = e->text;
  return Line::kEvent;
}

const EventLogReader::Field* EventLogReader::Find(std::string_view key) const {
  const Field* found = nullptr;
  for (const Field& f : fields_) {
    if (f.key == key) found = &f;
  }
  return found;
}

std::string_view EventLogReader::Text(std::string_view key) const {
  const Field* f = Find(key);
  return f != nullptr && f->type == JsonField::kString ? f->text : std::string_view();
}

int32_t EventLogReader::Int(std::string_view key, int32_t fallback) const {
  const Field* f = Find(key);
  if (f == nullptr || f->type != JsonField::kNumber || !(std::fabs(f->number) < 2e9)) {
    return fallback;
  }
  return static_cast<int32_t>(f->number);
}
