#include "timeline/event_log_reader.h"

#include <cmath>
#include <cstring>

namespace {

namespace el = cellsim::event_log;

// The bytes that stand for themselves inside a JSON string: printable ASCII
// but the quote and the backslash.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

// The first byte from p on that is not plain, end when none.
const unsigned char* PlainRun(const unsigned char* p, const unsigned char* end) {
  while (p != end && kPlain.plain[*p]) ++p;
  return p;
}

// A whole number at p as JSON writes it (no leading zero, no '+'), of at
// most 15 digits so that it is exact as a double; p is then past it.
inline bool PlainNumber(const unsigned char*& p, const unsigned char* end, double& number) {
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const auto* const first = p;
  const auto* const limit = end - p > 15 ? p + 15 : end;
  int64_t value = 0;
  while (p != limit && static_cast<unsigned>(*p - '0') < 10) value = value * 10 + (*p++ - '0');
  const auto digits = p - first;
  if (digits == 0 || (digits > 1 && *first == '0') || (negative && value == 0)) return false;
  number = static_cast<double>(negative ? -value : value);
  return true;
}

}  // namespace

// One pass over the line: quoted texts of plain bytes, whole numbers as
// JSON writes them (no leading zero, no '+', at most 15 digits so that they
// are exact as doubles), nothing between the tokens.
bool EventLogReader::ReadPlain(std::string_view line) const {
  count_ = 0;
  time_ = -1;
  event_ = -1;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = p + line.size();
  if (p == end || *p++ != '{') return false;
  for (;;) {
    if (count_ == kPlainFields) return false;
    Field& f = plain_[count_];
    if (p == end || *p != '"') return false;
    const auto* const key = ++p;
    p = PlainRun(p, end);
    if (p == end || *p != '"') return false;
    f.key = std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(p - key));
    if (++p == end || *p++ != ':') return false;
    if (p != end && *p == '"') {
      const auto* const start = ++p;
      p = PlainRun(p, end);
      if (p == end || *p != '"') return false;
      f.text =
          std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      f.type = JsonField::kString;
      ++p;
    } else {
      if (!PlainNumber(p, end, f.number)) return false;
      f.type = JsonField::kNumber;
    }
    // The last t and event, as the full reader's last field of a key counts.
    if (f.key == el::kTime) time_ = static_cast<int>(count_);
    if (f.key == el::kEvent) event_ = static_cast<int>(count_);
    ++count_;
    // Anything else here (a 16th digit, a fraction, space) is for the full reader.
    if (p == end) return false;
    const unsigned char next = *p++;
    if (next == '}') return p == end;
    if (next != ',') return false;
  }
}

void EventLogReader::ReadParsed() const {
  fields_.clear();
  for (const JsonField& f : parsed_) fields_.push_back({f.key, f.type, f.text, f.number});
  begin_ = fields_.data();
  end_ = begin_ + fields_.size();
}

EventLogReader::Line EventLogReader::ReadHead(std::string_view line) {
  constexpr std::string_view kTimeKey = "{\"t\":";
  constexpr std::string_view kEventKey = ",\"event\":\"";
  pending_ = false;
  if (line.substr(0, kTimeKey.size()) != kTimeKey) return Read(line);
  const auto* const begin = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = begin + line.size();
  const auto* p = begin + kTimeKey.size();
  double t = 0;
  if (!PlainNumber(p, end, t) || t < 0 ||
      std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p))
              .substr(0, kEventKey.size()) != kEventKey) {
    return Read(line);
  }
  p += kEventKey.size();
  const auto* const name = p;
  p = PlainRun(p, end);
  if (p == end || *p != '"' || p + 1 == end || (p[1] != ',' && p[1] != '}')) return Read(line);
  timeMs_ = static_cast<int64_t>(t);
  eventName_ = std::string_view(reinterpret_cast<const char*>(name), static_cast<size_t>(p - name));
  line_ = line;
  pending_ = true;
  return Line::kEvent;
}

void EventLogReader::ReadRest() const {
  pending_ = false;
  if (ReadPlain(line_)) {
    begin_ = plain_;
    end_ = plain_ + count_;
  } else if (ParseJsonObject(line_, parsed_)) {
    ReadParsed();
  } else {
    begin_ = end_ = nullptr;  // damaged after its event: no other fields
  }
}

EventLogReader::Line EventLogReader::Read(std::string_view line) {
  pending_ = false;
  const Field* t = nullptr;
  const Field* e = nullptr;
  if (ReadPlain(line)) {
    begin_ = plain_;
    end_ = plain_ + count_;
    t = time_ >= 0 ? plain_ + time_ : nullptr;
    e = event_ >= 0 ? plain_ + event_ : nullptr;
  } else {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return Line::kBlank;
    if (!ParseJsonObject(line, parsed_)) return Line::kBad;
    ReadParsed();
    t = Find(el::kTime);
    e = Find(el::kEvent);
  }
  // Times beyond about 290 million years are not a run of this cell.
  if (t == nullptr || t->type != JsonField::kNumber || e == nullptr ||
      e->type != JsonField::kString || !(t->number >= 0 && t->number < 9e15)) {
    return Line::kBad;
  }
  timeMs_ = static_cast<int64_t>(t->number);
  eventName_ = e->text;
  return Line::kEvent;
}

const EventLogReader::Field* EventLogReader::Find(std::string_view key) const {
  if (pending_) ReadRest();
  const Field* found = nullptr;
  for (const Field* f = begin_; f != end_; ++f) {
    if (f->key == key) found = f;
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
