// trovik-trace export --jsonl: one JSON object a line for each record (the
// unfolded runs included), its fields under the keys of the list of record
// kinds (recorder/trace_format.h), and for each run of the panel, each file
// (its header, before its records) and each gap. It holds all that the
// files hold, so that trovik-trace import rebuilds them (jsonl_import.h).
//
// A record's "t_us" is microseconds from its run's first record (the times
// the summary shows), "abs_us" its time on the recording monotonic clock
// as the file holds it, "dur_us" its duration. A record unfolded from a run
// record has no duration of its own: it carries the run record instead,
// "unfolded":{"period":P,"count":C,"index":K,"run_abs_us":S,"run_dur_us":D}
// (its t_us is the run's start), so that the run record can be rebuilt
// from its lines. A call's parameters are "args": a number or a text as it
// was passed, {"out":V} for what the library left in an out number or an
// out buffer, {"out":null} for a null out number and null for a null text
// or buffer.
#pragma once

#include <string>

#include "trace/trace_reader.h"

class JsonlSink : public TraceSink {
 public:
  void RunBegins(const TraceFileInfo& file) override;
  void FileBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  void Gap(const std::string& what) override;
  // For a record shown apart from its run: t_us from the run's first record
  // at runStartUs.
  void SetRunOrigin(int64_t runStartUs) { origin_.Set(runStartUs); }
  std::string out;

 private:
  TraceRunOrigin origin_;
};

// A JSON string of Windows-1252 bytes (converted to UTF-8), quoted.
std::string TraceJsonString(const std::string& bytes);
