// trovik-trace timeline: the timeline model of timeline/ (drawn by the same
// SVG code as the cell's event log) built from the panel's story: macros
// from the panel's start call to the completion poll that found the macro
// stopped, switch words from each sweep's readings, Ei outages from the
// responding checks, boxes, syntax errors and the operator's presses as
// markers. Times in milliseconds from the first record, or from the
// clock's zero with fromZero. Several runs of the panel follow each other
// on the axis, each starting where the one before it ended (the idle time
// between them left out), a "run" marker at each boundary; what a run left open (a macro, an
// outage) is closed at its end, the last run's as every other's.
#pragma once

#include <cstdint>

#include "timeline/timeline.h"
#include "trace/panel_story.h"
#include "trace/trace_reader.h"

class TimelineSink : public TraceSink {
 public:
  explicit TimelineSink(bool fromZero = false) : fromZero_(fromZero) { timeline.panelTrace = true; }
  void RunBegins(const TraceFileInfo& file) override;
  bool Event(const TraceEvent& e) override;
  // Closes what the last run left open, as a run followed by another is
  // closed, then the timeline (TimelineFinish).
  void Finish();
  Timeline timeline;

 private:
  int64_t Ms(int64_t us);
  void CloseRun();
  PanelStory story_;
  bool fromZero_;
  bool haveOrigin_ = false;
  int64_t originUs_ = 0;
  // Where the present run starts on the axis, and its process.
  int64_t runStartMs_ = 0;
  uint32_t runPid_ = 0;
};
