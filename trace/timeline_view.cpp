#include "trace/timeline_view.h"

#include <algorithm>
#include <cstdio>

#include "robotlib/klv_api.h"
#include "text/cp1252.h"

int64_t TimelineSink::Ms(int64_t us) {
  if (!haveOrigin_) {
    haveOrigin_ = true;
    // The first run from its first record (or the clock's zero); a later
    // one from where the run before it ended.
    originUs_ = (timeline.runs <= 1 && fromZero_ ? 0 : us) - runStartMs_ * 1000;
    if (timeline.runs > 1) {
      char text[64];
      std::snprintf(text, sizeof text, "run %d (process %u)", timeline.runs, runPid_);
      TimelineAddMarker(timeline, runStartMs_, "run", text);
    }
  }
  const int64_t ms = (us - originUs_) / 1000;
  return std::max<int64_t>(ms, runStartMs_);
}

void TimelineSink::CloseRun() {
  if (!timeline.macros.empty() && !timeline.macros.back().ended) {
    TimelineEndMacro(timeline, timeline.endMs, "running when the run ended");
  }
  TimelineEiBack(timeline, timeline.endMs);
}

void TimelineSink::RunBegins(const TraceFileInfo& file) {
  if (timeline.runs > 0) {
    CloseRun();
    runStartMs_ = timeline.endMs;
  }
  ++timeline.runs;
  runPid_ = file.pid;
  haveOrigin_ = false;
  story_.Reset();
}

bool TimelineSink::Event(const TraceEvent& e) {
  if (timeline.runs == 0) timeline.runs = 1;  // read without RunBegins: one run
  const int64_t t = Ms(e.startUs);
  const int64_t tEnd = Ms(e.endUs);
  TimelineNoteEvent(timeline, std::max(t, tEnd));
  const StoryNews news = story_.Read(e);
  switch (news.step) {
    case StoryStep::kMacroStarted:
      TimelineStartMacro(timeline, t, Cp1252ToUtf8(news.macro));
      break;
    case StoryStep::kMacroEnded:
      TimelineEndMacro(timeline, tEnd, "done");
      break;
    case StoryStep::kSwitchRead:
      if (news.word >= 0) TimelineAddSwitches(timeline, tEnd, news.word);
      break;
    case StoryStep::kEiLost:
      TimelineEiLost(timeline, t);
      break;
    case StoryStep::kEiBack:
      TimelineEiBack(timeline, t);
      break;
    case StoryStep::kSyntaxError: {
      std::string text = "syntax error";
      if (!timeline.macros.empty()) text += " in " + timeline.macros.back().name;
      TimelineAddMarker(timeline, t, "syntax_error", text);
      break;
    }
    case StoryStep::kBoxClosed: {
      // An Ei prompt says which of the two it was.
      std::string text =
          StoryOneLine(news.boxText) + " (" + StoryAnswerName(e.AsBoxClose().answer) + ")";
      if (news.prompt != StoryPrompt::kNone) {
        text += "; " + StoryPromptName(news.prompt, news.promptSwitch);
      }
      TimelineAddMarker(timeline, t, "box", text);
      break;
    }
    default:
      break;
  }
  if (e.kind == kTracePress) {
    TimelineAddMarker(timeline, t, "press", StoryButtonName(e.AsPress().control) + " pressed");
  }
  if (e.kind == kTraceCall) {
    const TraceCallRecord call = e.AsCall();
    if (call.entry == kIndex_klvConfigFileLoad && call.status == 0) {
      TimelineAddMarker(timeline, t, "load", "configuration loaded");
    }
  }
  return true;
}

void TimelineSink::Finish() {
  // The last run's open macro is closed as every other run's is, so that a
  // macro not seen to end looks the same whether or not a run follows it.
  if (timeline.runs > 0) CloseRun();
  TimelineFinish(timeline);
}
