// trovik-trace export --jsonl: one JSON object a line for each record (the
// unfolded runs included), its fields under the keys of the list of record
// kinds (recorder/trace_format.h), and for each run of the panel and each
// gap.
#pragma once

#include <string>

#include "trace/trace_reader.h"

class JsonlSink : public TraceSink {
 public:
  void RunBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  void Gap(const std::string& what) override;
  std::string out;
};

// A JSON string of Windows-1252 bytes (converted to UTF-8), quoted.
std::string TraceJsonString(const std::string& bytes);
