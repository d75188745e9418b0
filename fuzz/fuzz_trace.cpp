// Fuzz target: the trace reader and what trovik-trace makes of a trace.
//
// Checks beyond "no crash": a refused file names the offset of the damage,
// at most within the input; every record delivered has the fields of its
// kind and does not end before it starts; the summary and the JSON Lines
// are valid UTF-8; the timeline is consistent and its SVG well-formed XML.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/cellview/xml_check.h"
#include "text/cp1252.h"
#include "timeline/timeline.h"
#include "trace/jsonl_export.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"
#include "trace/trace_reader.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_trace: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Passes every record on to the views, checking it first; stops after
// enough records that a run of a million repeats costs no more than this.
struct Checks : TraceSink {
  SummarySink summary;
  TimelineSink timeline;
  JsonlSink jsonl;
  size_t size = 0;
  int64_t events = 0;
  bool Event(const TraceEvent& e) override {
    if (e.kind == 0 || e.kind > kTraceKindLast) Fail("a record of an unknown kind", "");
    if (e.endUs < e.startUs) Fail("a record that ends before it starts", "");
    if (e.offset >= size) Fail("a record beyond the input", std::to_string(e.offset));
    if (e.kind == kTraceCall && e.fields.size() < 2) Fail("a call without index and status", "");
    summary.Event(e);
    timeline.Event(e);
    jsonl.Event(e);
    return ++events < 20000;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Checks checks;
  checks.size = size;
  TraceFileInfo info;
  std::string error;
  if (!TraceReadBytes(data, size, "input", info, checks, error)) {
    const size_t at = error.find(": offset ");
    if (at == std::string::npos) Fail("an error without its offset", error);
    const unsigned long long offset = std::strtoull(error.c_str() + at + 9, nullptr, 10);
    if (offset > size) Fail("an error offset beyond the input", error);
    if (error.find('\n') != std::string::npos) Fail("an error of more than one line", error);
  }
  checks.summary.Finish();
  checks.timeline.Finish();
  if (!IsValidUtf8(checks.summary.out)) Fail("a summary that is not UTF-8", checks.summary.out);
  if (!IsValidUtf8(checks.jsonl.out)) Fail("JSON Lines that are not UTF-8", checks.jsonl.out);
  const Timeline& tl = checks.timeline.timeline;
  for (const MacroBar& bar : tl.macros) {
    if (bar.endMs < bar.startMs || bar.endMs > tl.endMs) Fail("a macro bar", bar.name);
  }
  for (const Interval& outage : tl.eiOutages) {
    if (outage.endMs < outage.startMs) Fail("an Ei outage that ends before it starts", "");
  }
  std::vector<XmlElement> elements;
  std::string xmlError;
  if (!CheckXml(TimelineSvg(tl), elements, xmlError)) Fail("the SVG is not well-formed", xmlError);
  return 0;
}
