// The panel's trace of a seeded run on the simulated cell, in virtual time:
// the timeline drawn from it agrees with the one from the cell's own event
// log on every macro, and the summary tells the run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"
#include "timeline/timeline.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"

namespace {

constexpr int64_t kCompletionPollMs = 500;

E2eRun* current = nullptr;

// The records on the cell's own clock, so that both timelines share one.
int64_t CellClockUs() {
  int64_t ms = 0;
  if (current != nullptr && current->Extras().now != nullptr) current->Extras().now(&ms);
  return ms * 1000;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The seeded scenario with a shorter run and the event log in folder.
void WriteScenario(const std::string& folder) {
  std::string config = ReadFile(std::string(RECORDER_SCENARIO_DIR) + "/config_6an.klc");
  ASSERT_FALSE(config.empty());
  const size_t at = config.find("# events = cellsim-events.jsonl");
  ASSERT_NE(at, std::string::npos);
  config.replace(at, config.find('\n', at) - at, "events = cellsim-events.jsonl");
  const std::string count = "count = 300";
  const size_t c = config.find(count);
  ASSERT_NE(c, std::string::npos);
  config.replace(c, count.size(), "count = 40");
  std::ofstream(folder + "/config_6an.klc", std::ios::binary) << config;
}

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

TEST(RecorderAgreement, TraceAndEventLogAgreeOnEveryMacro) {
  TempFolder scenario;
  TempFolder traces;
  WriteScenario(scenario.path);
  {
    E2eRun run(scenario.path);
    current = &run;
    TraceWriterSetClock(&CellClockUs);
    ASSERT_TRUE(RecorderOpen(traces.path, 64 << 20));
    std::string why;
    ASSERT_TRUE(run.Open(&why)) << why;
    run.PressLoadConfiguration();
    ASSERT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
    run.endWhen = AllSorted;
    run.PressReadSwitch();
    ASSERT_FALSE(run.gaveUp);
    RecorderEnd(0, 0);
    TraceWriterSetClock(nullptr);
    current = nullptr;
    ASSERT_GT(run.cycles.size(), 40u);
  }

  const Timeline fromLog = TimelineFromText(ReadFile(scenario.path + "/cellsim-events.jsonl"));
  TimelineSink sink(true);
  std::string errors;
  ASSERT_EQ(TraceReadFiles(traces.Files(), sink, errors), 0) << errors;
  sink.Finish();
  const Timeline& fromTrace = sink.timeline;

  ASSERT_GT(fromLog.macros.size(), 40u);
  ASSERT_EQ(fromTrace.macros.size(), fromLog.macros.size());
  for (size_t i = 0; i < fromLog.macros.size(); ++i) {
    const MacroBar& a = fromLog.macros[i];
    const MacroBar& b = fromTrace.macros[i];
    ASSERT_EQ(b.name, a.name) << "macro " << i;
    EXPECT_LE(std::llabs(b.startMs - a.startMs), kCompletionPollMs) << "start of macro " << i;
    // The last macro was cut short when the cycle was ended.
    if (i + 1 == fromLog.macros.size()) break;
    ASSERT_TRUE(a.ended && b.ended) << i;
    EXPECT_GE(b.endMs, a.endMs) << "the panel saw macro " << i << " stop before it did";
    EXPECT_LE(b.endMs - a.endMs, kCompletionPollMs) << "end of macro " << i;
  }
  // The Ei outage that ended the run is in both.
  EXPECT_FALSE(fromTrace.eiOutages.empty());
  EXPECT_FALSE(fromTrace.switches.empty());
  EXPECT_NE(TimelineSvg(fromTrace).find("<svg"), std::string::npos);

  SummarySink summary;
  TraceReadFiles(traces.Files(), summary, errors);
  summary.Finish();
  const std::string& text = summary.out;
  EXPECT_NE(text.find("library "), std::string::npos) << text;
  EXPECT_NE(text.find("configuration config_6an.klc: loaded"), std::string::npos) << text;
  EXPECT_NE(text.find("  lbEiInfo: Ei enabled. LPT1 - IRQ7"), std::string::npos) << text;
  EXPECT_NE(text.find("leva_palet1"), std::string::npos) << text;
  EXPECT_NE(text.find("box \"Kelvo Error\": Electronics Interface not responding."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("answered Cancel"), std::string::npos) << text;
  // The run ended at the cycle's own prompt, and the summary says which it was.
  EXPECT_NE(text.find("  the sort cycle's Ei prompt: Cancel ends the cycle\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(": the sort cycle ended\n"), std::string::npos) << text;
  EXPECT_NE(text.find("end: exit code 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Switch readings: "), std::string::npos) << text;
  EXPECT_EQ(text.find("GAP"), std::string::npos) << text;
}

}  // namespace
