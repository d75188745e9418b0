// The trace tool's views over hand-made records of two runs of the panel:
// the timeline draws each run apart and speaks of the panel's recorded time
// and its boxes; the JSON Lines export gives times from the run's start (an
// unfolded run's lines are checked with the reader's tests), counted from
// the same record as the summary's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "robotlib/klv_api.h"
#include "tests/cellview/svg_texts.h"
#include "tests/cellview/xml_check.h"
#include "tests/recorder/trace_test_util.h"
#include "timeline/timeline.h"
#include "trace/jsonl_export.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"

namespace {

TraceEvent CallAt(int64_t us, int entry, std::vector<TraceField> params) {
  TraceEvent e;
  e.kind = kTraceCall;
  e.startUs = us;
  e.endUs = us + 10;
  e.fields = {Number(entry), Number(0)};
  e.fields.insert(e.fields.end(), params.begin(), params.end());
  return e;
}

TraceEvent BoxAt(uint8_t kind, int64_t us, std::vector<TraceField> fields) {
  TraceEvent e;
  e.kind = kind;
  e.startUs = us;
  e.endUs = us + 1000;
  e.fields = std::move(fields);
  return e;
}

TraceFileInfo RunOf(uint32_t pid) {
  TraceFileInfo info;
  info.pid = pid;
  info.wallClock = 1700000000 + pid;
  info.name = "run-" + std::to_string(pid) + ".trace";
  return info;
}

const int kRobot = 0x5201;

// Two runs an hour apart on the monotonic clock: the first leaves the macro
// "leva" running when it ends; the second starts "solta", shows a box and
// stops it.
void FeedTwoRuns(TraceSink& sink) {
  const int64_t second = 3600 * 1000000LL;
  sink.RunBegins(RunOf(10));
  sink.Event(CallAt(1000000, kIndex_klvScriptMacroExecute, {Number(kRobot), Text("leva")}));
  sink.Event(CallAt(3000000, kIndex_klvScriptRunning, {Number(kRobot), Out(1)}));
  sink.RunBegins(RunOf(11));
  sink.Event(
      CallAt(second + 500000, kIndex_klvScriptMacroExecute, {Number(kRobot), Text("solta")}));
  sink.Event(BoxAt(kTraceBoxOpen, second + 700000, {Text("Aviso"), Text("Falha"), Number(0)}));
  sink.Event(BoxAt(kTraceBoxClose, second + 700000, {Number(1)}));
  sink.Event(CallAt(second + 2500000, kIndex_klvScriptRunning, {Number(kRobot), Out(0)}));
}

TEST(TraceTimeline, RunsFollowEachOtherWithoutTheIdleTimeBetweenThem) {
  TimelineSink sink;
  FeedTwoRuns(sink);
  sink.Finish();
  const Timeline& tl = sink.timeline;
  EXPECT_EQ(tl.runs, 2);
  ASSERT_EQ(tl.macros.size(), 2u);
  // The first run's macro ends with its run, not when the next one starts.
  EXPECT_EQ(tl.macros[0].name, "leva");
  EXPECT_EQ(tl.macros[0].startMs, 0);
  EXPECT_EQ(tl.macros[0].endMs, 2000);
  EXPECT_TRUE(tl.macros[0].ended);
  EXPECT_NE(tl.macros[0].how, "done");
  // The second run starts where the first ended.
  EXPECT_EQ(tl.macros[1].startMs, 2000);
  EXPECT_EQ(tl.macros[1].endMs, 4000);
  EXPECT_EQ(tl.macros[1].how, "done");
  EXPECT_LE(tl.endMs, 4000);
  int boundaries = 0;
  int boxes = 0;
  for (const Marker& m : tl.markers) {
    if (m.event == "run") {
      ++boundaries;
      EXPECT_EQ(m.t, 2000);
      EXPECT_NE(m.text.find("process 11"), std::string::npos) << m.text;
    }
    boxes += m.event == "box";
    EXPECT_NE(m.event, "fault");
  }
  EXPECT_EQ(boundaries, 1);
  EXPECT_EQ(boxes, 1);

  const std::string svg = TimelineSvg(tl);
  EXPECT_NE(svg.find("Panel trace: 2 run(s), 2 macros (1 done), 4 s recorded, 1 box(es)"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("simulated"), std::string::npos);
  EXPECT_EQ(svg.find("fault"), std::string::npos);
  EXPECT_NE(svg.find("class=\"run\""), std::string::npos);
  // A trace knows no fill: no fill chart, no pallets in the legend.
  EXPECT_EQ(svg.find("class=\"fill\""), std::string::npos);
  EXPECT_EQ(svg.find("pallet"), std::string::npos);
}

TEST(TraceTimeline, TheEventLogsPictureKeepsItsFillAndFaults) {
  const Timeline tl = TimelineFromText(
      "{\"t\":0,\"event\":\"load\"}\n"
      "{\"t\":10,\"event\":\"place\",\"to\":\"pallet\",\"pallet\":1}\n"
      "{\"t\":20,\"event\":\"fault\",\"text\":\"x\"}\n");
  const std::string svg = TimelineSvg(tl);
  EXPECT_NE(svg.find("simulated, 1 fault(s)"), std::string::npos) << svg;
  EXPECT_NE(svg.find("class=\"fill\""), std::string::npos);
  EXPECT_EQ(svg.find("class=\"run\""), std::string::npos);
}

// The pieces of a panel's trace that the picture's tests are made of.
TraceEvent PressAt(int64_t us, const char* control) {
  TraceEvent press = BoxAt(kTracePress, us, {Text(control)});
  press.endUs = us;
  return press;
}

// A macro started at fromUs and found stopped at toUs.
void MacroRun(TraceSink& sink, const std::string& name, int64_t fromUs, int64_t toUs) {
  sink.Event(CallAt(fromUs, kIndex_klvScriptMacroExecute, {Number(kRobot), Text(name)}));
  sink.Event(CallAt(toUs, kIndex_klvScriptRunning, {Number(kRobot), Out(0)}));
}

std::string PictureOf(void (*feed)(TraceSink&)) {
  TimelineSink sink;
  feed(sink);
  sink.Finish();
  return TimelineSvg(sink.timeline);
}

std::vector<XmlElement> ElementsOf(const std::string& svg) {
  std::vector<XmlElement> elements;
  std::string error;
  EXPECT_TRUE(CheckXml(svg, elements, error)) << error;
  return elements;
}

// The text of each <title> element, in document order.
std::vector<std::string> Tooltips(const std::vector<XmlElement>& elements) {
  std::vector<std::string> tips;
  for (const XmlElement& e : elements) {
    if (e.name == "title") tips.push_back(e.text);
  }
  return tips;
}

// A long first run, then four short runs of the panel 17 px apart on the
// axis, each with its press.
void FeedCloseRuns(TraceSink& sink) {
  sink.RunBegins(RunOf(1200));
  sink.Event(PressAt(0, "bnReadSwitch"));
  MacroRun(sink, "leva", 100000, 9000000);
  for (uint32_t run = 0; run < 4; ++run) {
    const int64_t at = 100000000LL * (run + 1);
    sink.RunBegins(RunOf(1201 + run));
    sink.Event(PressAt(at, "bnReadSwitch"));
    sink.Event(CallAt(at + 160000, kIndex_klvScriptRunning, {Number(kRobot), Out(0)}));
  }
}

// Twelve macros of long names in bars too narrow for them, pressed for in
// quick succession.
void FeedLongNames(TraceSink& sink) {
  sink.RunBegins(RunOf(30));
  sink.Event(PressAt(0, "bnLoadConfiguration"));
  sink.Event(PressAt(50000, "bnReadSwitch"));
  sink.Event(PressAt(100000, "bnOther"));
  for (int i = 0; i < 12; ++i) {
    const int64_t at = 200000 + i * 300000LL;
    std::string name = "levar_pallet_";
    name += std::to_string(i % 4);
    name += "_buffer";
    MacroRun(sink, name, at, at + 250000);
  }
}

void FeedBoxesAndRuns(TraceSink& sink) {
  FeedTwoRuns(sink);
}

// Whatever the trace, no two texts of its picture overlap, none leaves the
// picture, and every one is measured where it stands.
TEST(TraceTimeline, NoTwoTextsOfThePictureOverlap) {
  const struct {
    const char* what;
    void (*feed)(TraceSink&);
  } cases[] = {
      {"two runs, a box", FeedBoxesAndRuns},
      {"runs 17 px apart", FeedCloseRuns},
      {"long names, close presses", FeedLongNames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<XmlElement> elements = ElementsOf(PictureOf(c.feed));
    for (const std::string& problem : SvgTextClashes(elements)) ADD_FAILURE() << problem;
  }
}

// Runs too close for their names: each boundary still names its run in its
// tooltip, and the labels that have room name them by number.
TEST(TraceTimeline, RunsTooCloseForTheirNamesKeepThemInTooltips) {
  const std::vector<XmlElement> elements = ElementsOf(PictureOf(FeedCloseRuns));
  const std::vector<std::string> tips = Tooltips(elements);
  for (uint32_t run = 2; run <= 5; ++run) {
    char text[64];
    std::snprintf(text, sizeof text, "run %u (process %u)", run, 1199 + run);
    EXPECT_NE(std::find(tips.begin(), tips.end(), text), tips.end()) << text;
  }
  EXPECT_EQ(XmlWithClass(elements, "run").size(), 4u);
}

// In a panel's trace the bars are coloured by name: a name that does not
// fit its bar is not cut, and the legend gives each name's colour, the
// colour of its bars; the first names never share a colour.
TEST(TraceTimeline, NamesThatDoNotFitTheirBarsAreInTheLegendByColour) {
  const std::vector<XmlElement> elements = ElementsOf(PictureOf(FeedLongNames));
  std::map<std::string, std::string> colourOf;
  for (const XmlElement* bar : XmlWithClass(elements, "macro")) {
    const std::string& name = bar->attributes.at("data-macro");
    const std::string& fill = bar->attributes.at("fill");
    auto [it, fresh] = colourOf.emplace(name, fill);
    EXPECT_EQ(it->second, fill) << name << ": one colour for every bar of a name";
  }
  ASSERT_EQ(colourOf.size(), 4u);
  std::set<std::string> colours;
  for (const auto& [name, colour] : colourOf) colours.insert(colour);
  EXPECT_EQ(colours.size(), colourOf.size());
  // The legend: a swatch of the bar's colour, then the name.
  for (const auto& [name, colour] : colourOf) {
    bool found = false;
    for (size_t i = 1; i < elements.size(); ++i) {
      const XmlElement& swatch = elements[i - 1];
      if (elements[i].name == "text" && elements[i].text == name && swatch.name == "rect") {
        found = swatch.attributes.count("fill") && swatch.attributes.at("fill") == colour;
      }
    }
    EXPECT_TRUE(found) << name << " in the legend with " << colour;
  }
  for (const XmlElement& e : elements) {
    if (e.name != "text") continue;
    EXPECT_EQ(e.text.find("\xE2\x80\xA6"), std::string::npos) << "cut: " << e.text;
  }
}

// A macro not seen to end is outlined alike whether its run was the last
// one or another followed it, and the legend says what the outline means.
TEST(TraceTimeline, AMacroNotSeenToEndLooksTheSameWhateverFollows) {
  auto alone = [](TraceSink& sink) {
    sink.RunBegins(RunOf(10));
    sink.Event(CallAt(1000000, kIndex_klvScriptMacroExecute, {Number(kRobot), Text("leva")}));
    sink.Event(CallAt(3000000, kIndex_klvScriptRunning, {Number(kRobot), Out(1)}));
  };
  const std::vector<XmlElement> last = ElementsOf(PictureOf(alone));
  const std::vector<XmlElement> followed = ElementsOf(PictureOf(FeedTwoRuns));
  const std::vector<const XmlElement*> a = XmlWithClass(last, "macro");
  const std::vector<const XmlElement*> b = XmlWithClass(followed, "macro");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 2u);
  for (const char* attribute : {"stroke", "stroke-width"}) {
    EXPECT_EQ(a[0]->attributes.at(attribute), b[0]->attributes.at(attribute)) << attribute;
    // The finished macro of the second run is drawn otherwise.
    EXPECT_NE(b[0]->attributes.at(attribute), b[1]->attributes.at(attribute)) << attribute;
  }
  bool legend = false;
  for (const XmlElement& e : last) legend |= e.name == "text" && e.text == "macro not seen to end";
  EXPECT_TRUE(legend);
}

// The operator's presses are marks at their times, named in their
// tooltips; the picture's tooltips speak of a trace, not of a log.
TEST(TraceTimeline, ThePressesAreDrawnAndTheTooltipsSpeakOfTheTrace) {
  auto feed = [](TraceSink& sink) {
    sink.RunBegins(RunOf(10));
    sink.Event(CallAt(0, kIndex_klvVersionGet, {Out(0x21700)}));
    sink.Event(PressAt(6000000, "bnLoadConfiguration"));
    sink.Event(CallAt(6100000, kIndex_klvConfigFileLoad, {Text("config_6an.klc")}));
    sink.Event(PressAt(8000000, "bnReadSwitch"));
    sink.Event(CallAt(8500000, kIndex_klvScriptMacroExecute, {Number(kRobot), Text("leva")}));
    sink.Event(CallAt(10000000, kIndex_klvScriptRunning, {Number(kRobot), Out(1)}));
  };
  const std::vector<XmlElement> elements = ElementsOf(PictureOf(feed));
  const std::vector<const XmlElement*> presses = XmlWithClass(elements, "press");
  ASSERT_EQ(presses.size(), 2u);
  const std::vector<const XmlElement*> bars = XmlWithClass(elements, "macro");
  ASSERT_EQ(bars.size(), 1u);
  // At their times: the Load press at 0.6 of the axis, the bar from 0.85.
  const double left = std::stod(bars[0]->attributes.at("x")) -
                      0.85 * std::stod(bars[0]->attributes.at("width")) / 0.15;
  const double plot = std::stod(bars[0]->attributes.at("width")) / 0.15;
  EXPECT_NEAR(std::stod(presses[0]->attributes.at("cx")), left + 0.6 * plot, 0.5);
  EXPECT_NEAR(std::stod(presses[1]->attributes.at("cx")), left + 0.8 * plot, 0.5);
  const std::vector<std::string> tips = Tooltips(elements);
  for (const char* said : {"Load configuration pressed", "Read switch pressed"}) {
    EXPECT_NE(std::find(tips.begin(), tips.end(), said), tips.end()) << said;
  }
  for (const std::string& tip : tips) {
    EXPECT_EQ(tip.find("log"), std::string::npos) << tip;
  }
  for (const std::string& problem : SvgTextClashes(elements)) ADD_FAILURE() << problem;
}

TEST(TraceJsonl, TimesAreFromTheRunsStartWithTheRecordedTimeKept) {
  JsonlSink sink;
  FeedTwoRuns(sink);
  const struct {
    const char* line;
  } expected[] = {
      {"{\"t_us\":0,\"abs_us\":1000000,\"dur_us\":10,\"kind\":\"call\",\"call\":"
       "\"klvScriptMacroExecute\""},
      {"{\"t_us\":2000000,\"abs_us\":3000000,\"dur_us\":10,\"kind\":\"call\""},
      // The second run, an hour later on the clock, from its own start.
      {"{\"t_us\":0,\"abs_us\":3600500000,\"dur_us\":10,\"kind\":\"call\""},
      {"{\"t_us\":200000,\"abs_us\":3600700000,\"dur_us\":1000,\"kind\":\"box_open\""},
  };
  for (const auto& c : expected) {
    EXPECT_NE(sink.out.find(c.line), std::string::npos) << c.line << "\n" << sink.out;
  }
}

TEST(TraceSummary, SaysTheConfigurationAndScriptThePanelPassed) {
  const struct {
    int64_t scriptStatus;
    const char* line;
    const char* notShown;
  } cases[] = {
      {0, "     0.500  script tarefa3.klv: assigned\n", "failed"},
      {2011, "     0.500  script tarefa3.klv: not assigned, status 2011\n",
       "klvRobotScriptFileAssign failed"},
  };
  for (const auto& c : cases) {
    SummarySink sink;
    sink.RunBegins(RunOf(10));
    sink.Event(CallAt(1000000, kIndex_klvConfigFileLoad, {Text("config_6an.klc")}));
    TraceEvent script =
        CallAt(1500000, kIndex_klvRobotScriptFileAssign, {Number(kRobot), Text("tarefa3.klv")});
    script.fields[1].number = c.scriptStatus;
    sink.Event(script);
    sink.Finish();
    EXPECT_NE(sink.out.find("     0.000  configuration config_6an.klc: loaded\n"),
              std::string::npos)
        << sink.out;
    EXPECT_NE(sink.out.find(c.line), std::string::npos) << sink.out;
    EXPECT_EQ(sink.out.find(c.notShown), std::string::npos) << sink.out;
  }
}

// The operator's presses, by what the buttons do (a control the window
// does not have by its name): a line of the summary and a marker of the
// timeline each, at the press's time.
TEST(TraceViews, ThePressesAreSaidByWhatTheButtonsDo) {
  const struct {
    const char* control;
    const char* said;
  } cases[] = {
      {"bnLoadConfiguration", "Load configuration pressed"},
      {"bnReadSwitch", "Read switch pressed"},
      {"bnOther\nTwo", "bnOther / Two pressed"},
  };
  SummarySink summary;
  TimelineSink timeline;
  summary.RunBegins(RunOf(10));
  timeline.RunBegins(RunOf(10));
  int64_t at = 1000000;
  for (const auto& c : cases) {
    TraceEvent press = BoxAt(kTracePress, at, {Text(c.control)});
    press.endUs = at;
    summary.Event(press);
    timeline.Event(press);
    at += 500000;
  }
  summary.Finish();
  timeline.Finish();
  std::vector<const Marker*> presses;
  for (const Marker& m : timeline.timeline.markers) {
    if (m.event == "press") presses.push_back(&m);
  }
  ASSERT_EQ(presses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%10.3f  %s\n", 0.5 * static_cast<double>(i), cases[i].said);
    EXPECT_NE(summary.out.find(line), std::string::npos) << line << summary.out;
    EXPECT_EQ(presses[i]->text, cases[i].said);
    EXPECT_EQ(presses[i]->t, 500 * static_cast<int64_t>(i));
  }
}

// The two Ei prompts have the same text, caption and buttons; the summary
// and the timeline's tooltip name which one the panel showed, from where it
// was waiting: for a switch's mod (Cancel gives up that switch) or for the
// running macro (Cancel ends the cycle). The switch reading's time-out box,
// which can follow its Ei prompt in the same poll, is neither.
TEST(TraceSummary, NamesWhichOfTheTwoEiPromptsWasShown) {
  const int kEi = 0x4501;
  const int64_t kCancel = 2, kRetry = 4;  // the box's answers
  const std::string eiText = "Electronics Interface not responding.\nCheck cables and power light.";
  const std::string switchPrompt =
      "the switch reading's Ei prompt (switch 3): Cancel gives up that switch";
  const std::string cyclePrompt = "the sort cycle's Ei prompt: Cancel ends the cycle";
  const struct {
    const char* what;
    int waitingCall;  // the call before the Ei check: where the panel waits
    int64_t answer;
    const char* timeoutText;  // a second box in the same poll; null: none
    std::string named;        // the prompt's line; empty: no prompt named
    std::string answered;     // how the answer's line ends
  } cases[] = {
      {"sweep, Cancel", kIndex_klvSwitchModGet, kCancel, nullptr, switchPrompt,
       ": switch 3 given up, the sweep goes on\n"},
      {"sweep, Retry", kIndex_klvSwitchModGet, kRetry, nullptr, switchPrompt, " s\n"},
      {"sweep, then the time-out", kIndex_klvSwitchModGet, kRetry,
       "Unknown error reading switch 3.\nSwitch mod not updated within maximum timeout period.",
       switchPrompt, " s\n"},
      {"completion poll, Cancel", kIndex_klvScriptMacroExecute, kCancel, nullptr, cyclePrompt,
       ": the sort cycle ended\n"},
      {"completion poll, Retry", kIndex_klvScriptRunning, kRetry, nullptr, cyclePrompt, " s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SummarySink summary;
    TimelineSink timeline;
    auto feed = [&](TraceSink& sink) {
      sink.RunBegins(RunOf(10));
      if (c.waitingCall == kIndex_klvSwitchModGet) {
        sink.Event(CallAt(1000000, kIndex_klvSwitchModGet, {Number(kEi), Number(3), Out(7)}));
      } else if (c.waitingCall == kIndex_klvScriptMacroExecute) {
        sink.Event(CallAt(1000000, kIndex_klvScriptMacroExecute,
                          {Number(kRobot), Text("leva"), Number(1)}));
      } else {
        sink.Event(CallAt(1000000, kIndex_klvScriptRunning, {Number(kRobot), Out(1)}));
      }
      sink.Event(CallAt(1500000, kIndex_klvLptEiResponding, {Out(0)}));
      sink.Event(BoxAt(kTraceBoxOpen, 1600000, {Text(eiText), Text("Kelvo Error"), Number(0x15)}));
      sink.Event(BoxAt(kTraceBoxClose, 1600000, {Number(c.answer)}));
      if (c.timeoutText) {
        sink.Event(BoxAt(kTraceBoxOpen, 2700000,
                         {Text(c.timeoutText), Text("Kelvo Error"), Number(0x15)}));
        sink.Event(BoxAt(kTraceBoxClose, 2700000, {Number(kRetry)}));
      }
    };
    feed(summary);
    feed(timeline);
    summary.Finish();
    timeline.Finish();
    const std::string& out = summary.out;
    const size_t box = out.find("box \"Kelvo Error\": Electronics Interface not responding.");
    ASSERT_NE(box, std::string::npos) << out;
    const size_t named = out.find("  " + c.named + "\n");
    EXPECT_GT(named, box) << out;
    EXPECT_NE(named, std::string::npos) << out;
    const size_t answered = out.find("  answered ", box);
    ASSERT_NE(answered, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('\n', answered) - c.answered.size() + 1, c.answered.size()),
              c.answered)
        << out;
    // Named once: the time-out box is no Ei prompt.
    EXPECT_EQ(out.find("Ei prompt", named + 1 + c.named.size()), std::string::npos) << out;
    std::vector<std::string> boxes;
    for (const Marker& m : timeline.timeline.markers) {
      if (m.event == "box") boxes.push_back(m.text);
    }
    ASSERT_EQ(boxes.size(), c.timeoutText ? 2u : 1u);
    EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
    if (c.timeoutText) {
      EXPECT_EQ(boxes[1].find("Ei prompt"), std::string::npos) << boxes[1];
    }
  }
}

// A ring that removed a run's first files: the run's first record left is a
// call that the summary shows no line for. The summary's times and the
// export's count from that record alike, so that a time read in one is
// found in the other.
TEST(TraceSummary, CountsFromTheSameRecordAsTheExportWhenTheStartIsGone) {
  auto feed = [](TraceSink& sink) {
    sink.RunBegins(RunOf(12));
    sink.Gap("the run's first 1 file(s) are missing (removed from the ring): it starts in x");
    sink.Event(CallAt(5000000, kIndex_klvScriptRunning, {Number(kRobot), Out(0)}));
    sink.Event(BoxAt(kTraceBoxOpen, 5250000, {Text("Aviso"), Text("Falha"), Number(0)}));
    sink.Event(BoxAt(kTraceBoxClose, 5250000, {Number(1)}));
    TraceCutOff cut;
    cut.what = "cut off";
    cut.timed = true;
    cut.lastUs = 7500000;
    sink.CutOff(cut);
  };
  SummarySink summary;
  feed(summary);
  summary.Finish();
  JsonlSink jsonl;
  feed(jsonl);
  EXPECT_NE(jsonl.out.find("{\"t_us\":0,\"abs_us\":5000000,"), std::string::npos) << jsonl.out;
  EXPECT_NE(
      jsonl.out.find("{\"t_us\":250000,\"abs_us\":5250000,\"dur_us\":1000,\"kind\":\"box_open\""),
      std::string::npos)
      << jsonl.out;
  for (const char* line :
       {"     0.250  box \"Falha\": Aviso\n", "     0.251    answered ", "     2.500  cut off\n"}) {
    EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;
  }
}

}  // namespace
