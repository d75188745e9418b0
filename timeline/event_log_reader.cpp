#include "timeline/event_log_reader.h"

#include <cmath>
#include <cstddef>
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
bool EventLogReader::ReadPlain(std::string_view line, size_t at, size_t fields) const {
  count_ = fields;
  time_ = fields > 0 ? 0 : -1;
  event_ = fields > 1 ? 1 : -1;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = p + line.size();
  if (fields == 0) {
    if (p == end || *p++ != '{') return false;
  } else {
    // Going on after fields already read: a ',' and more, or the end.
    p += at;
    if (p == end) return false;
    if (*p == '}') return p + 1 == end;
    if (*p++ != ',') return false;
  }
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
  static constexpr char kTimeKey[] = "{\"t\":";
  static constexpr char kEventKey[] = ",\"event\":\"";
  constexpr size_t kTimeSize = sizeof kTimeKey - 1;
  constexpr size_t kEventSize = sizeof kEventKey - 1;
  pending_ = false;
  if (line.size() < kTimeSize || std::memcmp(line.data(), kTimeKey, kTimeSize) != 0) {
    return Read(line);
  }
  const auto* const begin = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = begin + line.size();
  const auto* p = begin + kTimeSize;
  double t = 0;
  if (!PlainNumber(p, end, t) || t < 0 || end - p < static_cast<ptrdiff_t>(kEventSize) ||
      std::memcmp(p, kEventKey, kEventSize) != 0) {
    return Read(line);
  }
  p += kEventSize;
  const auto* const name = p;
  p = PlainRun(p, end);
  if (p == end || *p != '"' || p + 1 == end || (p[1] != ',' && p[1] != '}')) return Read(line);
  timeMs_ = static_cast<int64_t>(t);
  eventName_ = std::string_view(reinterpret_cast<const char*>(name), static_cast<size_t>(p - name));
  // The rest starts at the ',' or '}' after the event, its two fields are
  // the first two of the plain ones.
  plain_[0] = {std::string_view(kTimeKey + 2, 1), JsonField::kNumber, {}, t};
  plain_[1] = {std::string_view(kEventKey + 2, 5), JsonField::kString, eventName_, 0};
  line_ = line;
  restAt_ = static_cast<size_t>(p + 1 - begin);
  pending_ = true;
  return Line::kEvent;
}

void EventLogReader::ReadRest() const {
  pending_ = false;
  if (ReadPlain(line_, restAt_, 2)) {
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
  if (ReadPlain(line, 0, 0)) {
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
