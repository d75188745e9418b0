/*
 * PanelStory::Read turns each trace record into StoryNews. It carries state from one record to the
 * next, so records must be fed in trace order, and Reset starts a fresh run. A macro counts as
 * running from a successful macro-execute call until a running poll returns 0. The Ei is down from
 * a responding check that returns 0 until one returns 1. Switch reads 1 to 7 build one word per
 * sweep. A box counts as an Ei prompt only when it opens right after a silent check. The helpers
 * scan call fields from kCallParams, and the name functions format news for the views.
 */
#include "trace/panel_story.h"

#include "platform/panel_names.h"
#include "robotlib/klv_api.h"
#include "text/cp1252.h"

namespace {

// The value the n-th out number of a call was left with; -1 when there is
// none.
int64_t OutValue(const TraceEvent& e, size_t n = 0) {
  for (size_t i = TraceEvent::kCallParams; i < e.fields.size(); ++i) {
    // Post-decrement counts matches down: with n = 1, the first out number turns n to 0 and is
    // skipped, and the second one is returned.
    if (e.fields[i].tag == kTagOutInt && n-- == 0) return e.fields[i].number;
  }
  return -1;
}

// The n-th plain number parameter of a call; -1 when there is none.
int64_t IntParam(const TraceEvent& e, size_t n) {
  for (size_t i = TraceEvent::kCallParams; i < e.fields.size(); ++i) {
    if (e.fields[i].tag == kTagInt && n-- == 0) return e.fields[i].number;
  }
  return -1;
}

}  // namespace

int64_t TraceCallOutInt(const TraceEvent& e, size_t n) {
  return OutValue(e, n);
}

int64_t TraceCallIntParam(const TraceEvent& e, size_t n) {
  return IntParam(e, n);
}

std::string TraceCallTextParam(const TraceEvent& e) {
  for (size_t i = TraceEvent::kCallParams; i < e.fields.size(); ++i) {
    if (e.fields[i].tag == kTagText) return e.fields[i].text;
  }
  return std::string();
}

StoryNews PanelStory::Read(const TraceEvent& e) {
  StoryNews news;
  if (e.kind == kTraceBoxOpen) {
    boxText_ = e.AsBoxOpen().text;
    news.step = StoryStep::kBoxOpened;
    // The box that follows the check that found the Ei silent is an Ei
    // prompt, but for the switch reading's time-out, which can follow it
    // within the same poll.
    boxPrompt_ = StoryPrompt::kNone;
    boxPromptSwitch_ = 0;
    // A box whose text contains the switch time-out text is never taken as an Ei prompt, even
    // right after a silent check.
    if (eiPromptDue_ && boxText_.find(kSwitchTimeoutText) == std::string::npos) {
      if (completionPoll_) {
        boxPrompt_ = StoryPrompt::kCycleEi;
      } else if (readingSwitch_ > 0) {
        boxPrompt_ = StoryPrompt::kSwitchEi;
        boxPromptSwitch_ = readingSwitch_;
      }
    }
    // Cleared so that only the first box after the silent check can be a prompt.
    eiPromptDue_ = false;
    news.prompt = boxPrompt_;
    news.promptSwitch = boxPromptSwitch_;
    return news;
  }
  if (e.kind == kTraceBoxClose) {
    news.step = StoryStep::kBoxClosed;
    news.boxText = boxText_;
    news.prompt = boxPrompt_;
    news.promptSwitch = boxPromptSwitch_;
    return news;
  }
  if (e.kind != kTraceCall) return news;
  const TraceCallRecord call = e.AsCall();
  const bool ok = call.status == 0;
  // Recomputed on every call, so any other call between the silent check and the box cancels the
  // prompt.
  eiPromptDue_ = call.entry == kIndex_klvLptEiResponding && ok && OutValue(e) == 0;
  // Where the panel waits: the sweep polls a switch's mod, the completion
  // poll the running macro.
  if (call.entry == kIndex_klvSwitchModGet) {
    completionPoll_ = false;
    // The second plain number parameter holds the switch number.
    readingSwitch_ = static_cast<int32_t>(IntParam(e, 1));
  } else if (call.entry == kIndex_klvScriptMacroExecute || call.entry == kIndex_klvScriptRunning) {
    completionPoll_ = true;
    readingSwitch_ = 0;
  } else if (call.entry == kIndex_klvSwitchValueGet || call.entry == kIndex_klvSyntaxErr) {
    completionPoll_ = false;
    readingSwitch_ = 0;
  }
  switch (call.entry) {
    case kIndex_klvScriptMacroExecute:
      if (ok) {
        macroRunning_ = true;
        macro_ = TraceCallTextParam(e);
        macroStartUs_ = e.startUs;
        news.step = StoryStep::kMacroStarted;
        news.macro = macro_;
      }
      break;
    case kIndex_klvScriptRunning:
      // The macroRunning_ guard makes a second zero poll report nothing.
      if (ok && OutValue(e) == 0 && macroRunning_) {
        macroRunning_ = false;
        news.step = StoryStep::kMacroEnded;
        news.macro = macro_;
        news.sinceUs = macroStartUs_;
      }
      break;
    case kIndex_klvSwitchModGet:
      news.step = StoryStep::kSwitchPolled;
      break;
    case kIndex_klvSwitchValueGet:
      news.step = StoryStep::kSwitchRead;
      if (ok) {
        const int64_t n = IntParam(e, 1);
        news.switchNumber = static_cast<int32_t>(n);
        // Switch 1 starts a new word. If switches 1 and 3 read 1, word_ becomes 0b101 = 5.
        if (n == 1) word_ = 0;
        if (n >= 1 && n <= 7 && OutValue(e) == 1) word_ |= 1 << (n - 1);
        // The word is reported only when it differs from the last sweep's. Because lastWord_
        // starts at -1, the first complete sweep is always reported.
        if (n == 7 && word_ != lastWord_) {
          news.word = word_;
          lastWord_ = word_;
        }
      }
      break;
    case kIndex_klvLptEiResponding:
      if (ok) {
        const int64_t responding = OutValue(e);
        // Only changes are reported: repeated silent checks give one kEiLost, and eiDownSinceUs_
        // keeps the time of the first one.
        if (responding == 0 && !eiDown_) {
          eiDown_ = true;
          eiDownSinceUs_ = e.startUs;
          news.step = StoryStep::kEiLost;
        } else if (responding == 1 && eiDown_) {
          eiDown_ = false;
          news.step = StoryStep::kEiBack;
          news.sinceUs = eiDownSinceUs_;
        }
      }
      break;
    case kIndex_klvSyntaxErr:
      // A call that succeeds but returns 0 reports nothing.
      if (ok && OutValue(e) == 1) news.step = StoryStep::kSyntaxError;
      break;
    default:
      break;
  }
  return news;
}

std::string StoryPromptName(StoryPrompt prompt, int32_t promptSwitch) {
  switch (prompt) {
    case StoryPrompt::kSwitchEi:
      return "the switch reading's Ei prompt (switch " + std::to_string(promptSwitch) +
             "): Cancel gives up that switch";
    case StoryPrompt::kCycleEi:
      return "the sort cycle's Ei prompt: Cancel ends the cycle";
    case StoryPrompt::kNone:
      break;
  }
  return std::string();
}

std::string StoryOneLine(const std::string& bytes) {
  std::string text = Cp1252ToUtf8(bytes);
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " / ";
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      out += c;
    }
  }
  return out;
}

std::string StoryButtonName(const std::string& control) {
  if (control == kLoadConfigurationButtonName) return "Load configuration";
  if (control == kReadSwitchButtonName) return "Read switch";
  return StoryOneLine(control);
}

const char* StoryAnswerName(int64_t answer) {
  for (const BoxAnswerName& a : kBoxAnswerNames) {
    if (a.answer == answer) return a.name;
  }
  // An answer missing from kBoxAnswerNames gives "?", except 0, which gives "(not shown)".
  return answer == 0 ? "(not shown)" : "?";
}
