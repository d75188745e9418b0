/*
 * Builds the readable summary while the reader hands over each run. Every record first passes
 * through origin_, which sets the time column, and through story_, which turns records into steps.
 * Event then writes a line into out for each notable record. Library calls go to Call, which also
 * tracks whether a configuration is in progress and gathers the macro, switch-polling and outage
 * figures. FinishRun appends those figures and resets every counter and the story, so it runs at
 * each new RunBegins and once more from Finish after the last run.
 */
#include "trace/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/panel_names.h"
#include "robotlib/klv_api.h"
#include "trace/run_list.h"

namespace {

std::string Seconds(int64_t us) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

// The version is packed one byte per part, high byte first: 0x01020304 prints as 01.02.03.04.
std::string Version(int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  char text[16];
  std::snprintf(text, sizeof text, "%02x.%02x.%02x.%02x", (u >> 24) & 0xFF, (u >> 16) & 0xFF,
                (u >> 8) & 0xFF, u & 0xFF);
  return text;
}

// The labels on which the configuration shows its result.
bool ConfigurationLabel(const std::string& control) {
  return control == kEiInfoLabelName || control == kRobotInfoLabelName ||
         control == kScriptAssignedLabelName;
}

}  // namespace

// Seconds from the run's first record, as the export counts them.
void SummarySink::Line(int64_t atUs, const std::string& text) {
  char head[32];
  // The time is right-aligned in ten columns with millisecond precision so the texts line up; Gap
  // and untimed CutOff lines indent by the same twelve characters instead.
  std::snprintf(head, sizeof head, "%10.3f  ", static_cast<double>(origin_.Since(atUs)) / 1e6);
  out += head + text + "\n";
}

void SummarySink::RunBegins(const TraceFileInfo& file) {
  // A new run first closes the previous run's figures, so each run's block ends before the next
  // run's header.
  if (inRun_) FinishRun();
  inRun_ = true;
  origin_.Reset();
  char text[160];
  std::string when = TraceWallClockUtc(file.wallClock);
  // "?" means the clock could not be converted, so it gets no zone.
  if (when != "?") when += " UTC";
  std::snprintf(text, sizeof text, "Run of the panel (process %u) started %s\n", file.pid,
                when.c_str());
  out += text;
}

void SummarySink::Gap(const std::string& what) {
  out += "            GAP: " + what + "\n";
}

// At the time of the run's last record, where there is one.
void SummarySink::CutOff(const TraceCutOff& cut) {
  if (cut.timed) {
    Line(cut.lastUs, cut.what);
  } else {
    out += "            " + cut.what + "\n";
  }
}

void SummarySink::Call(const TraceEvent& e, const StoryNews& news) {
  ++calls_;
  const TraceCallRecord call = e.AsCall();
  // Loading a configuration opens the configuring window. While it is open, captions on the
  // configuration labels are printed, and the first failing call is named as the place where it
  // stopped.
  if (call.entry == kIndex_klvConfigFileLoad) {
    configuring_ = true;
    Line(e.startUs,
         "configuration " + StoryOneLine(TraceCallTextParam(e)) +
             (call.status == 0 ? ": loaded" : ": failed, status " + std::to_string(call.status)));
  } else if (call.entry == kIndex_klvRobotScriptFileAssign) {
    // The script file the panel passed, as it passed it.
    Line(e.startUs,
         "script " + StoryOneLine(TraceCallTextParam(e)) +
             (call.status == 0 ? ": assigned"
                               : ": not assigned, status " + std::to_string(call.status)));
  } else if (call.entry == kIndex_klvRobotScriptAssign) {
    Line(e.startUs,
         std::string("script given as a text") +
             (call.status == 0 ? ": assigned"
                               : ": not assigned, status " + std::to_string(call.status)));
  }
  // A later failing call closes the window once, after noting where; a macro execution closes it
  // without a line, whatever its status.
  if (call.entry != kIndex_klvConfigFileLoad && configuring_ && call.status != 0) {
    Line(e.startUs, "configuration stopped at " + TraceCallName(call.entry) + ", status " +
                        std::to_string(call.status));
    configuring_ = false;
  }
  if (call.entry == kIndex_klvScriptMacroExecute) configuring_ = false;
  switch (news.step) {
    case StoryStep::kMacroEnded: {
      // A macro whose name shows as nothing is not counted.
      const std::string name = StoryOneLine(news.macro);
      if (name.empty()) break;
      MacroFigures& m = macros_[name];
      if (m.count == 0) macroOrder_.push_back(name);
      ++m.count;
      // The duration runs from news.sinceUs to the end of the record that ended the macro; total
      // and max feed the mean and max columns.
      const int64_t d = e.endUs - news.sinceUs;
      m.totalUs += d;
      m.maxUs = std::max(m.maxUs, d);
      break;
    }
    case StoryStep::kSwitchPolled:
      // The count starts at -1 after each reading, so the first poll is not counted: three polls
      // before a reading count as two.
      ++pollsThisReading_;
      break;
    case StoryStep::kSwitchRead: {
      ++readings_;
      // A reading with no poll before it would leave -1, which is clamped to zero.
      const int64_t polls = std::max<int64_t>(pollsThisReading_, 0);
      polls_ += polls;
      maxPolls_ = std::max(maxPolls_, polls);
      pollsThisReading_ = -1;
      break;
    }
    case StoryStep::kEiLost:
      Line(e.startUs, "Ei not responding");
      break;
    case StoryStep::kEiBack:
      // Each outage length is kept for the closing list, and its line is printed here.
      outagesUs_.push_back(e.endUs - news.sinceUs);
      Line(e.startUs, "Ei back after " + Seconds(e.endUs - news.sinceUs));
      break;
    default:
      break;
  }
  // Failures of the three calls handled above already have their own line, so they are not printed
  // twice.
  if (call.status != 0 && call.entry != kIndex_klvConfigFileLoad &&
      call.entry != kIndex_klvRobotScriptFileAssign && call.entry != kIndex_klvRobotScriptAssign) {
    Line(e.startUs, TraceCallName(call.entry) + " failed, status " + std::to_string(call.status));
  }
}

bool SummarySink::Event(const TraceEvent& e) {
  // Both origin_ and story_ see every record of every kind, so times and steps stay correct even
  // for records that print nothing.
  origin_.Note(e);
  const StoryNews news = story_.Read(e);
  switch (e.kind) {
    case kTraceStart: {
      const TraceStartRecord start = e.AsStart();
      Line(e.startUs, "recorder on (" + StoryOneLine(start.panel) + "), ring of at most " +
                          std::to_string(start.maxBytes) + " bytes");
      break;
    }
    case kTraceLibrary: {
      const TraceLibraryRecord library = e.AsLibrary();
      std::string text = "library " + StoryOneLine(library.path) + " (asked for " +
                         StoryOneLine(library.file) + "), version " + Version(library.version);
      // The operator's answer is shown only when the version found differs from the expected one.
      if (library.version != library.expected) {
        text += ", expected " + Version(library.expected) + "; the operator answered " +
                StoryAnswerName(library.answer);
      }
      if (library.status != 0)
        text += "; bind failed with status " + std::to_string(library.status);
      Line(e.startUs, text);
      break;
    }
    case kTraceCall:
      Call(e, news);
      break;
    case kTraceCaption: {
      // What the configuration left on the window's three labels.
      const TraceCaptionRecord caption = e.AsCaption();
      if (configuring_ && ConfigurationLabel(caption.control)) {
        Line(e.startUs, "  " + StoryOneLine(caption.control) + ": " + StoryOneLine(caption.text));
      }
      break;
    }
    case kTraceBoxOpen: {
      const TraceBoxOpenRecord box = e.AsBoxOpen();
      ++boxes_;
      // A box whose text contains the switch time-out text counts as a time-out in the closing
      // figures.
      if (box.text.find(kSwitchTimeoutText) != std::string::npos) ++timeouts_;
      Line(e.startUs, "box \"" + StoryOneLine(box.caption) + "\": " + StoryOneLine(box.text));
      if (news.prompt != StoryPrompt::kNone) {
        Line(e.startUs, "  " + StoryPromptName(news.prompt, news.promptSwitch));
      }
      break;
    }
    case kTraceBoxClose: {
      const int64_t answer = e.AsBoxClose().answer;
      // A box that a request to end the panel closed had no answer.
      if (answer == kBoxClosedByEndRequest) {
        Line(e.endUs, "  closed unanswered by the request to end the panel after " +
                          Seconds(e.endUs - e.startUs));
        break;
      }
      std::string text = std::string("  answered ") + StoryAnswerName(answer) + " after " +
                         Seconds(e.endUs - e.startUs);
      // What Cancel did at an Ei prompt.
      if (answer == IDCANCEL && news.prompt == StoryPrompt::kSwitchEi) {
        text += ": switch " + std::to_string(news.promptSwitch) + " given up, the sweep goes on";
      } else if (answer == IDCANCEL && news.prompt == StoryPrompt::kCycleEi) {
        text += ": the sort cycle ended";
      }
      Line(e.endUs, text);
      break;
    }
    case kTracePress:
      Line(e.startUs, StoryButtonName(e.AsPress().control) + " pressed");
      break;
    case kTraceLoadFailure: {
      const TraceLoadFailureRecord failure = e.AsLoadFailure();
      std::string text = "library " + StoryOneLine(failure.file) + " not loaded: system error " +
                         std::to_string(failure.code);
      if (!failure.reason.empty()) text += " (" + StoryOneLine(failure.reason) + ")";
      Line(e.startUs, text);
      break;
    }
    case kTraceEnd: {
      const TraceEndRecord end = e.AsEnd();
      std::string text = "end: exit code " + std::to_string(end.exitCode);
      // An exit code of -1 means the code is not known; a signal, if any, is still added after it.
      if (end.exitCode == -1) text = "end: the process exited (exit code not known)";
      if (end.signal != 0) text += ", signal " + std::to_string(end.signal);
      Line(e.startUs, text);
      break;
    }
    default:
      break;
  }
  return true;
}

void SummarySink::FinishRun() {
  // Macros are listed in the order each was first seen, not in the map's alphabetical order. Only
  // names with a count of at least one enter macroOrder_, so the mean never divides by zero.
  if (!macroOrder_.empty()) out += "Macros (runs, mean, max):\n";
  for (const std::string& name : macroOrder_) {
    const MacroFigures& m = macros_[name];
    char text[256];
    std::snprintf(text, sizeof text, "  %-22s %6" PRId64 "  %9.3f s  %9.3f s\n", name.c_str(),
                  m.count, static_cast<double>(m.totalUs) / 1e6 / static_cast<double>(m.count),
                  static_cast<double>(m.maxUs) / 1e6);
    out += text;
  }
  // A macro the story still sees running is named on its own line and is not part of the figures
  // above.
  if (story_.MacroRunning()) {
    const std::string name = StoryOneLine(story_.Macro());
    if (!name.empty()) out += "  " + name + " was still running at the end\n";
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "Switch readings: %" PRId64 ", polls per reading %.1f mean, %" PRId64
                " max; %" PRId64 " time-out(s)\n",
                readings_,
                readings_ > 0 ? static_cast<double>(polls_) / static_cast<double>(readings_) : 0.0,
                maxPolls_, timeouts_);
  out += text;
  // The outage count includes every closed outage; one still open is only mentioned.
  std::snprintf(text, sizeof text, "Ei outages: %zu%s", outagesUs_.size(),
                story_.EiDown() ? " (and one still open at the end)" : "");
  out += text;
  // At most the first twenty outage lengths are listed; the count above covers them all.
  for (size_t i = 0; i < outagesUs_.size() && i < 20; ++i) {
    out += (i == 0 ? ": " : ", ") + Seconds(outagesUs_[i]);
  }
  out += "\n";
  std::snprintf(text, sizeof text, "Boxes: %" PRId64 "; library calls: %" PRId64 "\n", boxes_,
                calls_);
  out += text;
  // Every figure, the configuring flag and the story are reset so the next run starts from
  // nothing; pollsThisReading_ goes back to -1 to match its starting value.
  macros_.clear();
  macroOrder_.clear();
  readings_ = polls_ = maxPolls_ = timeouts_ = boxes_ = calls_ = 0;
  pollsThisReading_ = -1;
  outagesUs_.clear();
  configuring_ = false;
  story_.Reset();
}

void SummarySink::Finish() {
  if (inRun_) FinishRun();
  inRun_ = false;
}
