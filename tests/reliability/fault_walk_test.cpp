// Fault injection at every failure point: a dry run records every library
// call that a configuration press and the first iterations of the sort cycle
// make; then, for each call N, a fresh run makes exactly that call fail,
// once or from then on, and checks the one box the panel gives for that step,
// whether the handler ends or goes on, LastStatus, that no part is lost, and
// that a following press works once the fault is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/call_recorder.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

namespace {

using A = MainFormAccess;

constexpr StatusCode kInjected = CELLSIM_STATUS_INJECTED;
constexpr size_t kIterations = 3;  // macros the walk covers
constexpr UINT kReportStyle = 0x2010;

// What the panel does when a given call fails: the context of its report and
// whether the handler ends there.
struct Step {
  std::string context;
  bool ends = true;
};

std::string Formatted(const char* format, int32_t number) {
  char text[128];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

Step StepOf(const RecordedCall& call) {
  static const std::map<std::string, std::string> kConfiguration = {
      {"klvConfigFileLoad", "Error loading configuration file."},
      {"klvLptEiHandleGet", "Error getting Ei handle."},
      {"klvLptEiPortInfoGet", "Error getting Ei port information."},
      {"klvRobotHandleGet", "Error getting robot handle."},
      {"klvRobotNameSizeOf", "Error getting size of robot name."},
      {"klvRobotNameGet", "Error getting robot name."},
      {"klvRobotServoCountGet", "Error getting robot's servo count."},
      {"klvRobotAuxOutputCountGet", "Error getting robot's aux output count."},
      {"klvRobotScriptFileAssign", "Error assigning script tarefa3.klv."},
      {"klvRobotRestart", "Error restarting robot."},
      {"klvScriptRunning", "Error checking running status."},
      {"klvSyntaxErr", "Error checking for syntax error."},
  };
  if (auto it = kConfiguration.find(call.name); it != kConfiguration.end()) return {it->second};
  if (call.name == "klvScriptMacroExecute") return {"Error executing macro [" + call.text + "]."};
  // The switch reader reports and gives up the one read; the sweep goes on.
  if (call.name == "klvSwitchModGet") {
    return {Formatted("Error reading mod for switch %d.", call.numbers.at(1)), false};
  }
  if (call.name == "klvSwitchValueGet") {
    return {Formatted("Error reading value for switch %d.", call.numbers.at(1)), false};
  }
  // The Ei query of the switch reader follows its 5 ms sleep, the cycle's
  // completion poll its 500 ms one.
  if (call.name == "klvLptEiResponding") {
    return {"Error checking status of Ei.", call.lastSleepMs == 500};
  }
  ADD_FAILURE() << "a call the walk does not know: " << call.name;
  return {"?"};
}

std::string InjectedReport(const std::string& context, const std::string& entry, int64_t nth) {
  char description[200];
  std::snprintf(description, sizeof description,
                "Injected fault: %s failed (call %lld after the injection).", entry.c_str(),
                static_cast<long long>(nth));
  return context + "\nKelvo Error Code: KLV_" + std::to_string(kInjected) +
         "\nError Description: " + description;
}

// One run of the walk's scenario with every call recorded.
struct WalkRun {
  WalkRun() : run(ScenarioDir("walk")) {}
  bool Open() {
    std::string why;
    if (!run.Open(&why)) {
      ADD_FAILURE() << why;
      return false;
    }
    recorder.Install();
    run.onSleep = [this](E2eRun&, DWORD ms) { recorder.NoteSleep(ms); };
    return true;
  }
  ~WalkRun() { recorder.Restore(); }

  const std::vector<BoxRecord>& Boxes() { return run.Desktop().boxes; }

  // Presses the sort cycle's button; the cycle is ended once `more` further
  // macros have started (unless the handler ends by itself first).
  void RunCycle(size_t more) {
    const size_t goal = run.cycles.size() + more;
    run.endWhen = [this, goal](const CellSnapshot&) {
      if (run.cycles.size() < goal) return false;
      if (endIndex == 0) endIndex = recorder.calls.size();
      return true;
    };
    run.PressReadSwitch();
  }

  // Waits out the outage that ended a cycle and the macro left running.
  void Settle() {
    run.Extras().clear();
    ASSERT_TRUE(AdvanceUntilEiResponds(run));
    for (int i = 0; i < 600 && run.Snapshot().running == 1; ++i) run.Advance(500);
    ASSERT_EQ(run.Snapshot().running, 0);
  }

  // A following press of each button works: no box but the cycle's ending
  // prompt, nothing lost.
  void ExpectFollowingPressesWork(bool configure) {
    run.Extras().clear();
    const size_t before = Boxes().size();
    if (configure) {
      run.PressLoadConfiguration();
      ASSERT_EQ(Boxes().size(), before) << DescribeBoxes(Boxes());
      EXPECT_EQ(A::LastStatus(run.Form()), 0);
    }
    Settle();
    const size_t cyclesBefore = run.cycles.size();
    RunCycle(2);
    ASSERT_EQ(Boxes().size(), before + 1) << DescribeBoxes(Boxes());
    EXPECT_TRUE(run.IsCyclePrompt(Boxes().back()));
    EXPECT_GE(run.cycles.size(), cyclesBefore + 2);
    EXPECT_TRUE(run.conserved) << run.conservationFailure;
  }

  E2eRun run;
  CallRecorder recorder;
  size_t endIndex = 0;  // calls made when the cycle was told to end
};

struct DryRun {
  std::vector<RecordedCall> calls;  // the walked calls, in order
  size_t configurationCalls = 0;
};

const DryRun& Dry() {
  static const DryRun dry = [] {
    DryRun d;
    WalkRun w;
    if (!w.Open()) return d;
    w.run.PressLoadConfiguration();
    d.configurationCalls = w.recorder.calls.size();
    w.RunCycle(kIterations + 1);
    EXPECT_EQ(w.Boxes().size(), 1u) << DescribeBoxes(w.Boxes());
    EXPECT_TRUE(w.run.conserved) << w.run.conservationFailure;
    d.calls.assign(w.recorder.calls.begin(), w.recorder.calls.begin() + w.endIndex);
    return d;
  }();
  return dry;
}

TEST(FaultWalk, DryRunCoversEveryKindOfCall) {
  const DryRun& dry = Dry();
  ASSERT_EQ(dry.configurationCalls, 10u);
  RecordProperty("walked_calls", static_cast<int>(dry.calls.size()));
  std::map<std::string, int> kinds;
  for (const RecordedCall& c : dry.calls) ++kinds[c.name + (c.lastSleepMs == 500 ? "/poll" : "")];
  for (const char* kind :
       {"klvSwitchModGet", "klvLptEiResponding", "klvSwitchValueGet", "klvScriptMacroExecute",
        "klvLptEiResponding/poll", "klvScriptRunning/poll", "klvSyntaxErr/poll"}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
  // The walk ends at the first poll of the macro after the last one it covers.
  EXPECT_EQ(kinds["klvScriptMacroExecute"], static_cast<int>(kIterations) + 1);
}

// The fault fires at call N: "*" after N good calls, once.
TEST(FaultWalk, EveryCallFailingOnce) {
  const DryRun& dry = Dry();
  ASSERT_FALSE(dry.calls.empty());
  for (size_t n = 0; n < dry.calls.size(); ++n) {
    const RecordedCall& call = dry.calls[n];
    SCOPED_TRACE("call " + std::to_string(n) + ": " + call.name);
    const Step step = StepOf(call);
    WalkRun w;
    ASSERT_TRUE(w.Open());
    ASSERT_EQ(w.run.Extras().inject("*", static_cast<int32_t>(n), 0), 0);

    w.run.PressLoadConfiguration();
    const bool inConfiguration = n < dry.configurationCalls;
    if (!inConfiguration) {
      ASSERT_TRUE(w.Boxes().empty()) << DescribeBoxes(w.Boxes());
      w.RunCycle(kIterations + 1);
    }
    ASSERT_GT(w.recorder.calls.size(), n);
    ASSERT_EQ(w.recorder.calls[n].name, call.name) << "the run left the dry run's path";
    ASSERT_EQ(w.recorder.calls[n].numbers, call.numbers);

    const std::vector<BoxRecord>& boxes = w.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, InjectedReport(step.context, call.name, static_cast<int64_t>(n) + 1));
    EXPECT_EQ(boxes[0].style, kReportStyle);
    if (step.ends) {
      EXPECT_EQ(boxes.size(), 1u) << DescribeBoxes(boxes);
      EXPECT_EQ(A::LastStatus(w.run.Form()), kInjected);
    } else {
      // The sweep went on and so did the cycle, until it was ended.
      ASSERT_EQ(boxes.size(), 2u) << DescribeBoxes(boxes);
      EXPECT_TRUE(w.run.IsCyclePrompt(boxes[1]));
      EXPECT_GE(w.run.cycles.size(), kIterations + 1);
      EXPECT_EQ(A::LastStatus(w.run.Form()), 0);
    }
    if (!inConfiguration) {
      EXPECT_FALSE(w.run.Form().Label2->Visible());
    }
    EXPECT_TRUE(w.run.conserved) << w.run.conservationFailure;

    w.ExpectFollowingPressesWork(inConfiguration);
    if (testing::Test::HasFailure()) break;  // one broken step is enough to read
  }
}

// The fault fires at call N and at every later call of the same entry point.
TEST(FaultWalk, EveryCallFailingFromThenOn) {
  const DryRun& dry = Dry();
  ASSERT_FALSE(dry.calls.empty());
  std::map<std::string, int32_t> earlier;  // calls of each entry point before N
  for (size_t n = 0; n < dry.calls.size(); ++n) {
    const RecordedCall& call = dry.calls[n];
    const int32_t good = earlier[call.name]++;
    SCOPED_TRACE("call " + std::to_string(n) + ": " + call.name);
    const Step step = StepOf(call);
    WalkRun w;
    ASSERT_TRUE(w.Open());
    ASSERT_EQ(w.run.Extras().inject(call.name.c_str(), good, 1), 0);

    w.run.PressLoadConfiguration();
    const bool inConfiguration = n < dry.configurationCalls;
    if (inConfiguration) {
      ASSERT_EQ(w.Boxes().size(), 1u) << DescribeBoxes(w.Boxes());
      EXPECT_EQ(w.Boxes()[0].text, InjectedReport(step.context, call.name, good + 1));
      EXPECT_EQ(A::LastStatus(w.run.Form()), kInjected);
      // Still failing: the next press stops at the same step.
      w.run.PressLoadConfiguration();
      ASSERT_EQ(w.Boxes().size(), 2u) << DescribeBoxes(w.Boxes());
      EXPECT_EQ(w.Boxes()[1].text, InjectedReport(step.context, call.name, good + 2));
      EXPECT_TRUE(w.run.conserved) << w.run.conservationFailure;
      w.ExpectFollowingPressesWork(true);
      if (testing::Test::HasFailure()) break;
      continue;
    }

    // Once the failing step has been reported twice over (a sweep's worth of
    // switch reads), the fault is cleared and the cycle is let run on.
    ASSERT_TRUE(w.Boxes().empty()) << DescribeBoxes(w.Boxes());
    size_t reports = 0;
    size_t clearedAt = 0;
    const size_t switchAt = step.context.find(" switch ");
    const std::string prefix =
        switchAt == std::string::npos ? step.context : step.context.substr(0, switchAt + 8);
    const std::string tail = "\nKelvo Error Code: KLV_" + std::to_string(kInjected) +
                             "\nError Description: Injected fault: " + call.name + " failed";
    w.run.answerOverride = [&](const BoxRecord& box) {
      if (box.style != kReportStyle) return 0;
      ++reports;
      // Every report while the fault lasts is one of this step's.
      EXPECT_EQ(clearedAt, 0u) << "a report after the fault was cleared: " << box.text;
      EXPECT_EQ(box.text.rfind(prefix, 0), 0u) << box.text;
      EXPECT_NE(box.text.find(tail), std::string::npos) << box.text;
      if (reports == 14) {
        w.run.Extras().clear();
        clearedAt = w.run.cycles.size();
      }
      return 0;
    };
    w.run.endWhen = [&](const CellSnapshot&) {
      return clearedAt != 0 ? w.run.cycles.size() >= clearedAt + 2
                            : w.run.cycles.size() >= kIterations + 1;
    };
    w.run.PressReadSwitch();

    const std::vector<BoxRecord>& boxes = w.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, InjectedReport(step.context, call.name, good + 1));
    const bool endedByItself = !w.run.IsCyclePrompt(boxes.back());
    if (step.ends) {
      EXPECT_TRUE(endedByItself);
      EXPECT_EQ(boxes.size(), 1u) << DescribeBoxes(boxes);
    }
    EXPECT_EQ(A::LastStatus(w.run.Form()), endedByItself ? kInjected : 0);
    EXPECT_FALSE(w.run.Form().Label2->Visible());
    EXPECT_TRUE(w.run.conserved) << w.run.conservationFailure;

    w.run.answerOverride = nullptr;
    w.ExpectFollowingPressesWork(false);
    if (testing::Test::HasFailure()) break;
  }
}

// Every call failing from the first on, the description lookups included: the
// chain of replacing reports stops at its bound with one clear box, and the
// library recovers once the fault is gone.
TEST(FaultWalk, EveryEntryPointFailingStopsTheReportChainAtItsBound) {
  WalkRun w;
  ASSERT_TRUE(w.Open());
  ASSERT_EQ(w.run.Extras().inject("*", 0, 1), 0);

  w.run.PressLoadConfiguration();

  ASSERT_EQ(w.Boxes().size(), 1u) << DescribeBoxes(w.Boxes());
  EXPECT_EQ(w.Boxes()[0].text, "Error getting size of error description.\nKelvo Error Code: KLV_" +
                                   std::to_string(kInjected) + "\nError Description: unavailable");
  EXPECT_EQ(A::LastStatus(w.run.Form()), kInjected);
  std::vector<std::string> names;
  for (const RecordedCall& c : w.recorder.calls) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"klvConfigFileLoad", "klvErrMsgSizeOf",
                                             "klvErrMsgSizeOf", "klvErrMsgSizeOf"}));
  w.ExpectFollowingPressesWork(true);
}

}  // namespace
