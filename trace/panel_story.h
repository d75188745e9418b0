// The panel's story in its trace, read once for the summary and the
// timeline: a macro runs from the call that started it to the completion
// poll that found it stopped; the seven switches are read in sweeps; the Ei
// is out from the responding check that found it silent to the one that
// found it back; boxes open and close. PanelStory::Read tells what each
// record means in these terms; the views say it in their own way.
#pragma once

#include <cstdint>
#include <string>

#include "trace/trace_reader.h"

enum class StoryStep {
  kNothing,
  kMacroStarted,  // macro: its name
  kMacroEnded,    // macro, sinceUs: when it started
  kSwitchPolled,  // a switch's mod was read
  kSwitchRead,    // a switch's value was read (whatever its status); word, switchNumber
  kEiLost,
  kEiBack,       // sinceUs: when it was lost
  kSyntaxError,  // the script's syntax error was found set
  kBoxOpened,
  kBoxClosed,  // boxText: the text of the box
};

// Which of the panel's two Ei prompts a box was. They have the same text,
// caption and buttons; what tells them apart is where the panel was: the
// switch reading's comes while it waits for a switch's mod (Cancel gives
// up that one switch, which counts as 0, and the sweep goes on), the sort
// cycle's while it polls the running macro (Cancel ends the cycle).
enum class StoryPrompt {
  kNone,      // not an Ei prompt, or shown where neither is
  kSwitchEi,  // the switch reading's; promptSwitch: the switch
  kCycleEi,   // the sort cycle's completion poll
};

struct StoryNews {
  StoryStep step = StoryStep::kNothing;
  std::string macro;  // as recorded (Windows-1252)
  int64_t sinceUs = 0;
  // After the last switch of a sweep whose readings changed the switches:
  // the seven switches, bit n-1 for switch n; -1 otherwise.
  int32_t word = -1;
  // For a switch read without error: its number (the sweep's word is
  // complete after switch 7); 0 otherwise.
  int32_t switchNumber = 0;
  std::string boxText;  // as recorded
  // At a box's opening and its close: which Ei prompt it is.
  StoryPrompt prompt = StoryPrompt::kNone;
  int32_t promptSwitch = 0;
};

class PanelStory {
 public:
  // What the record means, given what came before it.
  StoryNews Read(const TraceEvent& e);
  // Forgets what is open: a new run of the panel begins.
  void Reset() { *this = PanelStory(); }
  // A macro started and not yet found stopped, and its name.
  bool MacroRunning() const { return macroRunning_; }
  const std::string& Macro() const { return macro_; }
  // The Ei found silent and not yet back.
  bool EiDown() const { return eiDown_; }
  // The switches as read so far in this sweep (bit n-1 for switch n), the
  // whole sweep's after its switch 7.
  int32_t Word() const { return word_; }

 private:
  bool macroRunning_ = false;
  std::string macro_;
  int64_t macroStartUs_ = 0;
  bool eiDown_ = false;
  int64_t eiDownSinceUs_ = 0;
  int32_t word_ = 0;
  int32_t lastWord_ = -1;
  std::string boxText_;
  // Where the panel waits: the switch whose mod it polls (0: none), or the
  // completion poll of a macro it started.
  int32_t readingSwitch_ = 0;
  bool completionPoll_ = false;
  // The last call found the Ei silent: a box now is its prompt.
  bool eiPromptDue_ = false;
  StoryPrompt boxPrompt_ = StoryPrompt::kNone;
  int32_t boxPromptSwitch_ = 0;
};

// How the summary and the timeline name an Ei prompt: "the switch
// reading's Ei prompt (switch 3): Cancel gives up that switch", "the sort
// cycle's Ei prompt: Cancel ends the cycle"; empty for kNone.
std::string StoryPromptName(StoryPrompt prompt, int32_t promptSwitch);

// The first text parameter of a call; empty when there is none.
std::string TraceCallTextParam(const TraceEvent& e);
// The value the n-th out number of a call was left with; -1 when there is
// none.
int64_t TraceCallOutInt(const TraceEvent& e, size_t n = 0);
// The n-th plain number parameter of a call; -1 when there is none.
int64_t TraceCallIntParam(const TraceEvent& e, size_t n);
// A recorded text (Windows-1252) on one line, in UTF-8: line breaks as
// " / ", other control characters but tabs left out.
std::string StoryOneLine(const std::string& bytes);
// A button of the window by what it does ("Load configuration", "Read
// switch"), for its control name; the control name itself for another.
std::string StoryButtonName(const std::string& control);
// The name of a box's answer: "OK", "Cancel", ...; "(not shown)" for 0.
const char* StoryAnswerName(int64_t answer);
