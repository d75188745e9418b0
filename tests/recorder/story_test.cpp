// The panel's story read from hand-made records: a macro's span from its
// start call to the poll that found it stopped, the Ei's outage from the
// check that found it silent to the one that found it back, a sweep's word
// only when it changed, a box's text at its close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robotlib/klv_api.h"
#include "tests/recorder/trace_test_util.h"
#include "trace/panel_story.h"

namespace {

TraceEvent CallAt(int64_t us, int entry, int64_t status, std::vector<TraceField> params) {
  TraceEvent e;
  e.kind = kTraceCall;
  e.startUs = us;
  e.endUs = us + 10;
  e.fields = {Number(entry), Number(status)};
  e.fields.insert(e.fields.end(), params.begin(), params.end());
  return e;
}

struct Case {
  TraceEvent event;
  StoryStep step;
  int64_t sinceUs;  // checked for the steps that have one
  int32_t word;
};

TEST(PanelStory, TellsMacrosOutagesSweepsAndBoxes) {
  const int robot = 0x5201;
  const int ei = 0x4501;
  std::vector<Case> cases = {
      // A failed start is no macro; the running check finds it still going, then stopped.
      {CallAt(100, kIndex_klvScriptMacroExecute, 7, {Number(robot), Text("leva"), Number(0)}),
       StoryStep::kNothing, 0, -1},
      {CallAt(200, kIndex_klvScriptMacroExecute, 0, {Number(robot), Text("leva"), Number(0)}),
       StoryStep::kMacroStarted, 0, -1},
      {CallAt(300, kIndex_klvScriptRunning, 0, {Number(robot), Out(1)}), StoryStep::kNothing, 0,
       -1},
      {CallAt(400, kIndex_klvScriptRunning, 0, {Number(robot), Out(0)}), StoryStep::kMacroEnded,
       200, -1},
      // Stopped is said once.
      {CallAt(500, kIndex_klvScriptRunning, 0, {Number(robot), Out(0)}), StoryStep::kNothing, 0,
       -1},
      // The Ei silent twice, then back: one outage from the first silence.
      {CallAt(600, kIndex_klvLptEiResponding, 0, {Out(0)}), StoryStep::kEiLost, 0, -1},
      {CallAt(700, kIndex_klvLptEiResponding, 0, {Out(0)}), StoryStep::kNothing, 0, -1},
      {CallAt(800, kIndex_klvLptEiResponding, 0, {Out(1)}), StoryStep::kEiBack, 600, -1},
      {CallAt(900, kIndex_klvSwitchModGet, 0, {Number(ei), Number(1), Out(4)}),
       StoryStep::kSwitchPolled, 0, -1},
      {CallAt(950, kIndex_klvSyntaxErr, 0, {Number(robot), Out(1)}), StoryStep::kSyntaxError, 0,
       -1},
      {CallAt(960, kIndex_klvSyntaxErr, 0, {Number(robot), Out(0)}), StoryStep::kNothing, 0, -1},
  };
  // Two sweeps of the seven switches, 1 and 3 on: the word after the first
  // only; a failed reading is a reading that changes nothing.
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (int n = 1; n <= 7; ++n) {
      const bool on = n == 1 || n == 3;
      cases.push_back({CallAt(1000 + 100 * sweep + n, kIndex_klvSwitchValueGet, 0,
                              {Number(ei), Number(n), Out(on ? 1 : 0)}),
                       StoryStep::kSwitchRead, 0, sweep == 0 && n == 7 ? 0b101 : -1});
    }
  }
  cases.push_back({CallAt(1300, kIndex_klvSwitchValueGet, 5, {Number(ei), Number(7), Out(1)}),
                   StoryStep::kSwitchRead, 0, -1});

  PanelStory story;
  for (size_t i = 0; i < cases.size(); ++i) {
    const StoryNews news = story.Read(cases[i].event);
    EXPECT_EQ(news.step, cases[i].step) << "record " << i;
    if (news.step == StoryStep::kMacroEnded || news.step == StoryStep::kEiBack) {
      EXPECT_EQ(news.sinceUs, cases[i].sinceUs) << "record " << i;
    }
    if (news.step == StoryStep::kMacroStarted || news.step == StoryStep::kMacroEnded) {
      EXPECT_EQ(news.macro, "leva") << "record " << i;
    }
    EXPECT_EQ(news.word, cases[i].word) << "record " << i;
  }
  EXPECT_FALSE(story.MacroRunning());
  EXPECT_FALSE(story.EiDown());

  // A box's text comes back at its close.
  TraceEvent open;
  open.kind = kTraceBoxOpen;
  open.fields = {Text("Unknown error reading switch 3."), Text("Error"), Number(0x2015)};
  TraceEvent close;
  close.kind = kTraceBoxClose;
  close.fields = {Number(4)};
  EXPECT_EQ(story.Read(open).step, StoryStep::kBoxOpened);
  const StoryNews closed = story.Read(close);
  EXPECT_EQ(closed.step, StoryStep::kBoxClosed);
  EXPECT_EQ(closed.boxText, "Unknown error reading switch 3.");

  // A new run forgets what was open.
  story.Read(CallAt(2000, kIndex_klvScriptMacroExecute, 0, {Number(robot), Text("x"), Number(0)}));
  story.Read(CallAt(2100, kIndex_klvLptEiResponding, 0, {Out(0)}));
  EXPECT_TRUE(story.MacroRunning());
  EXPECT_TRUE(story.EiDown());
  story.Reset();
  EXPECT_FALSE(story.MacroRunning());
  EXPECT_FALSE(story.EiDown());
}

TEST(PanelStory, NamesTheAnswersOfABox) {
  const struct {
    int64_t answer;
    const char* name;
  } cases[] = {{1, "OK"}, {2, "Cancel"},      {4, "Retry"}, {6, "Yes"},
               {7, "No"}, {0, "(not shown)"}, {3, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(StoryAnswerName(c.answer), c.name) << c.answer;
}

}  // namespace
