// trovik-trace summary: the run as a person reads it. The start, the
// library and its version, the configuration and script files the panel
// passed (as it passed them) and what the configuration left on the
// window's labels, every failed call, the Ei's outages as they happen,
// every box with its answer, the end; then per run the macros' figures, the
// switch readings and the outages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trace/panel_story.h"
#include "trace/trace_reader.h"

class SummarySink : public TraceSink {
 public:
  void RunBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  void Gap(const std::string& what) override;
  void CutOff(const TraceCutOff& cut) override;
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
  void Call(const TraceEvent& e, const StoryNews& news);
  void FinishRun();
  PanelStory story_;
  TraceRunOrigin origin_;
  bool inRun_ = false;
  std::map<std::string, MacroFigures> macros_;
  std::vector<std::string> macroOrder_;
  int64_t readings_ = 0;
  int64_t polls_ = 0;
  int64_t pollsThisReading_ = -1;
  int64_t maxPolls_ = 0;
  int64_t timeouts_ = 0;
  std::vector<int64_t> outagesUs_;
  int64_t boxes_ = 0;
  int64_t calls_ = 0;
  bool configuring_ = false;
};
