#include "timeline/jsonl.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "text/cp1252.h"

namespace {

constexpr int kMaxDepth = 32;  // containers below the line's object

using Json = nlohmann::json;

// Collects the fields of the top-level object from the parser's events.
// Returning false from an event stops the parse, which then fails.
class FieldCollector {
 public:
  explicit FieldCollector(std::vector<JsonField>& out) : out_(out) {}

  bool null() { return Scalar(JsonField::kNull, 0); }
  bool boolean(bool value) { return Scalar(JsonField::kBool, value ? 1 : 0); }
  bool number_integer(Json::number_integer_t value) {
    return Scalar(JsonField::kNumber, static_cast<double>(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar(JsonField::kNumber, static_cast<double>(value));
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return Scalar(JsonField::kNumber, value);
  }
  bool string(Json::string_t& value) {
    if (depth_ != 1) return depth_ > 1;
    out_.back().type = JsonField::kString;
    out_.back().text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }  // not in JSON text
  bool key(Json::string_t& name) {
    if (depth_ == 1) {
      out_.emplace_back();
      out_.back().key = std::move(name);
    }
    return true;
  }
  bool start_object(std::size_t) { return Open(); }
  bool start_array(std::size_t) { return depth_ > 0 && Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // A value of the top-level object (depth 1); anything deeper is skipped,
  // and a value outside any object means the line is not an object.
  bool Scalar(JsonField::Type type, double number) {
    if (depth_ != 1) return depth_ > 1;
    out_.back().type = type;
    out_.back().number = number;
    return true;
  }
  bool Open() {
    if (depth_ == 1) out_.back().type = JsonField::kNested;
    return ++depth_ <= kMaxDepth + 1;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::vector<JsonField>& out_;
  int depth_ = 0;
};

// The line with every byte that does not start a valid UTF-8 sequence
// replaced by the UTF-8 form of its Windows-1252 character: the parser
// accepts UTF-8 only.
std::string AsUtf8(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    size_t n = Utf8SequenceLength(line, i);
    if (n == 0) {
      AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(line[i])));
      ++i;
    } else {
      out.append(line.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

bool ParseJsonObject(std::string_view line, std::vector<JsonField>& out) {
  out.clear();
  const std::string text = AsUtf8(line);
  // The parser would skip a byte-order mark; a line does not begin with one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return false;
  FieldCollector collector(out);
  // Strict: the object must be the whole line (space around it aside).
  return Json::sax_parse(text, &collector, Json::input_format_t::json, true, false);
}

const JsonField* FindField(const std::vector<JsonField>& fields, std::string_view key) {
  const JsonField* found = nullptr;
  for (const JsonField& f : fields) {
    if (f.key == key) found = &f;
  }
  return found;
}
