// What trovik-trace makes of a trace: a summary to read, the timeline model
// of timeline/ (drawn by the same SVG code as the cell's event log), and
// JSON Lines for other tools. Each is a sink of the trace reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "timeline/timeline.h"
#include "trace/trace_reader.h"

// The run as a person reads it.
class SummarySink : public TraceSink {
 public:
  void RunBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  void Gap(const std::string& what) override;
  // The closing figures of the last run; call once after reading.
  void Finish();
  std::string out;

 private:
  struct MacroFigures {
    int64_t count = 0;
    int64_t totalUs = 0;
    int64_t maxUs = 0;
  };
  void Line(int64_t atUs, const std::string& text);
  void FinishRun();
  bool haveOrigin_ = false;
  int64_t originUs_ = 0;
  bool inRun_ = false;
  std::map<std::string, MacroFigures> macros_;
  std::vector<std::string> macroOrder_;
  std::string openMacro_;
  int64_t macroStartUs_ = 0;
  int64_t readings_ = 0;
  int64_t polls_ = 0;
  int64_t pollsThisReading_ = -1;
  int64_t maxPolls_ = 0;
  int64_t timeouts_ = 0;
  bool eiDown_ = false;
  int64_t eiDownSinceUs_ = 0;
  std::vector<int64_t> outagesUs_;
  int64_t boxes_ = 0;
  int64_t calls_ = 0;
  bool configuring_ = false;
  std::string pendingBoxText_;
};

// The timeline model of timeline/: macros from the panel's start call to
// the completion poll that found the macro stopped, switch words from each
// sweep's readings, Ei outages from the responding checks, boxes and
// syntax errors as markers. Times in milliseconds from the first record,
// or from the clock's zero with fromZero.
class TimelineSink : public TraceSink {
 public:
  explicit TimelineSink(bool fromZero = false) : fromZero_(fromZero) {}
  bool Event(const TraceEvent& e) override;
  // Closes what is open (TimelineFinish).
  void Finish();
  Timeline timeline;

 private:
  int64_t Ms(int64_t us);
  bool fromZero_;
  bool haveOrigin_ = false;
  int64_t originUs_ = 0;
  int32_t word_ = 0;
  int32_t lastWord_ = -1;
  std::string boxText_;
};

// One JSON object a line for each record (the unfolded runs included), and
// for each gap.
class JsonlSink : public TraceSink {
 public:
  void RunBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  void Gap(const std::string& what) override;
  std::string out;
};

// A JSON string of Windows-1252 bytes (converted to UTF-8), quoted.
std::string TraceJsonString(const std::string& bytes);
