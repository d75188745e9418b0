// Fuzz target: the event log reader and the timeline drawn from it.
//
// Checks beyond "no crash": an accepted line gives keys and strings that are
// valid UTF-8, finite numbers and booleans of 0 or 1, and written back as
// JSON it reads back to the same fields; the whole input read as a log
// gives a timeline whose counts and intervals are consistent and whose SVG
// is well-formed XML.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cellview/xml_check.h"
#include "text/cp1252.h"
#include "text/json_string.h"
#include "timeline/jsonl.h"
#include "timeline/timeline.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_jsonl: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// The fields as one JSON line; nested values come back as empty objects.
std::string Written(const std::vector<JsonField>& fields) {
  std::string out = "{";
  for (const JsonField& f : fields) {
    if (out.size() > 1) out += ',';
    out += JsonString(f.key);
    out += ':';
    switch (f.type) {
      case JsonField::kString:
        out += JsonString(f.text);
        break;
      case JsonField::kNumber: {
        char number[32];
        auto result = std::to_chars(number, number + sizeof number, f.number);
        out.append(number, result.ptr);
        break;
      }
      case JsonField::kBool:
        out += f.number != 0 ? "true" : "false";
        break;
      case JsonField::kNull:
        out += "null";
        break;
      case JsonField::kNested:
        out += "{}";
        break;
    }
  }
  return out + "}";
}

void CheckLine(std::string_view line) {
  std::vector<JsonField> fields;
  if (!ParseJsonObject(line, fields)) return;
  for (const JsonField& f : fields) {
    if (!IsValidUtf8(f.key)) Fail("a key that is not UTF-8", f.key);
    if (f.type == JsonField::kString && !IsValidUtf8(f.text))
      Fail("a string that is not UTF-8", f.text);
    if (f.type == JsonField::kNumber && !std::isfinite(f.number))
      Fail("a number not finite", f.key);
    if (f.type == JsonField::kBool && f.number != 0 && f.number != 1) Fail("a boolean", f.key);
  }
  const std::string written = Written(fields);
  std::vector<JsonField> back;
  if (!ParseJsonObject(written, back)) Fail("the fields written back do not parse", written);
  if (back.size() != fields.size()) Fail("the fields written back changed in number", written);
  for (size_t i = 0; i < fields.size(); ++i) {
    const JsonField& a = fields[i];
    const JsonField& b = back[i];
    if (a.key != b.key || a.type != b.type || a.text != b.text || a.number != b.number) {
      Fail("a field written back reads differently", a.key + "\n" + written);
    }
  }
}

void CheckTimeline(std::string_view text) {
  Timeline tl = TimelineFromText(text);
  if (tl.events < 0 || tl.badLines < 0 || tl.events + tl.badLines > tl.lines) {
    Fail("line counts", std::to_string(tl.lines) + " lines, " + std::to_string(tl.events) +
                            " events, " + std::to_string(tl.badLines) + " bad");
  }
  for (const MacroBar& bar : tl.macros) {
    if (bar.endMs < bar.startMs || bar.endMs > tl.endMs) Fail("a macro bar", bar.name);
  }
  for (const Interval& outage : tl.eiOutages) {
    if (outage.endMs < outage.startMs) Fail("an Ei outage that ends before it starts", "");
  }
  for (size_t i = 1; i < tl.fill.size(); ++i) {
    if (tl.fill[i].t < tl.fill[i - 1].t) Fail("fill samples out of order", "");
  }
  for (const FillSample& f : tl.fill) {
    if (f.buffer < 0 || f.pallets[0] < 0 || f.pallets[1] < 0 || f.pallets[2] < 0) {
      Fail("a negative fill", std::to_string(f.t));
    }
  }
  std::vector<XmlElement> elements;
  std::string error;
  if (!CheckXml(TimelineSvg(tl), elements, error)) Fail("the SVG is not well-formed", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each line alone, then the whole input as a log.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    CheckLine(text.substr(pos, end - pos));
    pos = end + 1;
  }
  CheckTimeline(text);
  return 0;
}
