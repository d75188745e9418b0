#include <algorithm>
#include <string>

#include "tests/cell/cell_fixture.h"

namespace {

const char kNotResponding[] =
    "Electronics Interface not responding.\nCheck cables and power light.";

// The sweep of one switch when its mod value has already changed.
const std::vector<std::string> kOneSwitch = {"klvSwitchModGet", "sleep", "klvLptEiResponding",
                                             "klvSwitchModGet", "klvSwitchValueGet"};

class SortCycleTest : public CellTest {
 protected:
  void SetUp() override {
    CellTest::SetUp();
    fake.onCall = [this](const FakeCall& call) {
      log.push_back(call.name);
      if (call.name == "klvSwitchModGet" && label2AtFirstRead == -1) {
        label2AtFirstRead = form->Label2->Visible() ? 1 : 0;
      }
    };
    desktop.onEvent = [this](const char* kind) { log.push_back(kind); };
  }

  void Press() {
    log.clear();
    label2AtFirstRead = -1;
    form->bnReadSwitch->Click();
  }

  // Ends the run at the n-th (1-based) macro start, with that call failing.
  void EndAtMacroStart(int n, StatusCode status = 99) {
    FakeSequence seq;
    for (int i = 1; i < n; ++i) seq.values.push_back(0);
    seq.values.push_back(status);
    fake.statuses["klvScriptMacroExecute"] = seq;
  }

  std::vector<std::string> ExecutedMacros() const {
    std::vector<std::string> names;
    for (const FakeCall& call : fake.CallsOf("klvScriptMacroExecute"))
      names.push_back(call.Text(1));
    return names;
  }

  std::vector<std::string> log;
  int label2AtFirstRead = -1;
};

TEST_F(SortCycleTest, OneFullIterationInOrder) {
  fake.SetSwitchWord(127);
  fake.running = {1, 1, 0};
  EndAtMacroStart(2);

  Press();

  std::vector<std::string> expected;
  for (int n = 1; n <= 7; ++n)
    expected.insert(expected.end(), kOneSwitch.begin(), kOneSwitch.end());
  expected.insert(expected.end(), {"klvScriptMacroExecute", "repaint"});
  for (int poll = 0; poll < 3; ++poll) {
    expected.insert(expected.end(), {"sleep", "klvLptEiResponding", "klvScriptRunning"});
  }
  expected.push_back("klvSyntaxErr");
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);

  // Switches 1 to 7 in ascending order; the macro with handle, name and 1.
  const std::vector<FakeCall> values = fake.CallsOf("klvSwitchValueGet");
  ASSERT_GE(values.size(), 7u);
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(values[n - 1].Int(1), n);
  const FakeCall execute = fake.CallsOf("klvScriptMacroExecute")[0];
  EXPECT_EQ(execute.Text(1), "sem_vaga");  // part 3, pallet 3 full, buffer full
  EXPECT_EQ(execute.Int(2), 1);
  EXPECT_EQ(form->lbSwitchRead->Caption(), "Switch 0 read.\n Value = 127");
  EXPECT_EQ(desktop.repaintCount, 1);  // the second start failed before its repaint
}

TEST_F(SortCycleTest, Label2IsHiddenFromStep1AndShownAtStep10) {
  desktop.onControlChanged = [this](TControl& control) {
    if (&control == form->Label2) log.push_back(form->Label2->Visible() ? "show" : "hide");
  };
  EndAtMacroStart(3);
  ASSERT_TRUE(form->Label2->Visible());

  Press();

  // Hidden before the first read, shown after the syntax line, hidden again
  // before the next sweep; nothing paints in between.
  const std::vector<std::string> iterationEnd = {"klvSyntaxErr", "show", "hide", "klvSwitchModGet"};
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "hide");
  int ends = 0;
  for (size_t i = 0; i + iterationEnd.size() <= log.size(); ++i) {
    if (std::equal(iterationEnd.begin(), iterationEnd.end(), log.begin() + i)) ++ends;
  }
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "show"), 2);
  EXPECT_FALSE(form->Label2->Visible());
}

// The five exits: each shows its one box (none for Cancel) and leaves the
// status of the call that ended the run.
struct ExitRow {
  const char* label;
  std::function<void(FakeRobotLibrary&, TestDesktop&)> script;
  std::string box;  // empty: none
  StatusCode lastStatus;
  const char* lastCall;
  const char* macroLabel;
};

TEST_F(SortCycleTest, TheFiveExits) {
  const char* const kRunning = "Executando opera\xE7\xE3o \"descanso\".";
  // The sweep asks the Ei seven times; the completion poll's query is the 8th.
  const FakeSequence eiQueryFails = {0, 0, 0, 0, 0, 0, 0, 62};
  const FakeSequence eiDown = {1, 1, 1, 1, 1, 1, 1, 0};
  const ExitRow rows[] = {
      {"macro start",
       [](FakeRobotLibrary& f, TestDesktop&) { f.statuses["klvScriptMacroExecute"] = 61; },
       LibraryReport("Error executing macro [descanso].", 61), 61, "klvScriptMacroExecute",
       "Macro not running."},
      {"Ei query",
       [&](FakeRobotLibrary& f, TestDesktop&) { f.statuses["klvLptEiResponding"] = eiQueryFails; },
       LibraryReport("Error checking status of Ei.", 62), 62, "klvLptEiResponding", kRunning},
      {"Ei cancel",
       [&](FakeRobotLibrary& f, TestDesktop& d) {
         f.responding = eiDown;
         d.answers = {IDCANCEL};
       },
       "", 0, "klvLptEiResponding", kRunning},
      {"running query",
       [](FakeRobotLibrary& f, TestDesktop&) { f.statuses["klvScriptRunning"] = 63; },
       LibraryReport("Error checking running status.", 63), 63, "klvScriptRunning", kRunning},
      {"syntax query", [](FakeRobotLibrary& f, TestDesktop&) { f.statuses["klvSyntaxErr"] = -64; },
       LibraryReport("Error checking for syntax error.", -64), -64, "klvSyntaxErr", kRunning},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.label);
    fake.statuses.clear();
    fake.responding = 1;
    fake.ClearCalls();
    desktop.boxes.clear();
    form->lbMacroRunning->SetCaption("Macro not running.");
    row.script(fake, desktop);

    Press();

    const std::vector<std::string> calls = PanelCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), row.lastCall);
    EXPECT_EQ(fake.CountOf("klvScriptMacroExecute"), 1);
    EXPECT_EQ(A::LastStatus(*form), row.lastStatus);
    EXPECT_EQ(form->lbMacroRunning->Caption(), row.macroLabel);
    EXPECT_FALSE(form->Label2->Visible());
    ASSERT_EQ(desktop.boxes.size(), 1u);
    if (row.box.empty()) {
      // The Ei prompt itself, owned by the window and application-modal.
      EXPECT_EQ(desktop.boxes[0].text, kNotResponding);
      EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
      EXPECT_EQ(desktop.boxes[0].style, 0x15u);
      EXPECT_EQ(desktop.boxes[0].owner, form->Handle());
    } else {
      EXPECT_EQ(desktop.boxes[0].text, row.box);
      EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
      EXPECT_EQ(desktop.boxes[0].style, kReportStyle);
    }
  }
}

TEST_F(SortCycleTest, FailedAndNonOneReadsCountAsZeroAndTheSweepGoesOn) {
  // Switches 1 and 4 on, switch 2 reads 2, switch 3 fails, 5 reads -1.
  fake.on.klvSwitchValueGet = [](KlvHandle, int32_t n, int32_t* value) {
    if (n == 3) return 17;
    *value = n == 1 || n == 4 ? 1 : n == 2 ? 2 : n == 5 ? -1 : 0;
    return 0;
  };
  EndAtMacroStart(1);

  Press();

  EXPECT_EQ(fake.CountOf("klvSwitchValueGet"), 7);
  EXPECT_EQ(form->lbSwitchRead->Caption(), "Switch 0 read.\n Value = 9");
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].text, LibraryReport("Error reading value for switch 3.", 17));
  EXPECT_EQ(ExecutedMacros(),
            std::vector<std::string>{"leva_palet1"});  // word 9: part 1, buffer full
}

TEST_F(SortCycleTest, CancelAtTheSweepsPromptEndsOnlyThatRead) {
  // The Ei is down for the first switch's first poll only.
  fake.responding = {0, 1};
  fake.SetSwitchWord(1);
  desktop.answers = {IDCANCEL};
  EndAtMacroStart(1);

  Press();

  EXPECT_EQ(fake.CountOf("klvSwitchValueGet"), 6);  // switch 1 ended at its prompt
  EXPECT_EQ(form->lbSwitchRead->Caption(), "Switch 0 read.\n Value = 0");
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].owner, nullptr);  // the reader's own prompt
  EXPECT_EQ(desktop.boxes[0].style, 0x2015u);
}

TEST_F(SortCycleTest, StoppedMacroStillCostsOnePoll) {
  fake.running = 0;
  EndAtMacroStart(2);
  Press();
  const int64_t sweepMs = 7 * 5;
  EXPECT_EQ(fake.CountOf("klvScriptRunning"), 1);
  EXPECT_EQ(fake.CountOf("klvLptEiResponding"), 7 + 1 + 7);  // two sweeps, one poll
  EXPECT_EQ(desktop.nowMs, sweepMs + 500 + sweepMs);
}

TEST_F(SortCycleTest, RunningFlagAndSyntaxFlagOnlyCountWhenExactly1) {
  struct Row {
    FakeSequence running;
    int32_t syntax;
    int polls;
    const char* line;
  };
  const Row rows[] = {
      {{1, 1, 0}, 0, 3, "\nNo syntax errors occurred."},
      {{2}, 1, 1, "\nA syntax error occurred."},
      {{1, -1}, 2, 2, "\nNo syntax errors occurred."},
  };
  for (const Row& row : rows) {
    fake.running = row.running;
    fake.syntaxError = row.syntax;
    fake.ClearCalls();
    // The run ends at the second sweep's first read, after step 10.
    fake.statuses.clear();
    EndAtMacroStart(2);

    Press();

    EXPECT_EQ(fake.CountOf("klvScriptRunning"), row.polls);
    EXPECT_EQ(fake.CallsOf("klvSyntaxErr").size(), 1u);
    EXPECT_EQ(form->lbMacroRunning->Caption(),
              std::string("Macro \"descanso\" finished running.") + row.line);
  }
}

TEST_F(SortCycleTest, EiPromptReturnsEveryPollUntilCancel) {
  // Ei down after the sweep, macro still running; Retry twice, then Cancel.
  fake.responding = {1, 1, 1, 1, 1, 1, 1, 0};
  fake.running = 1;
  desktop.answers = {IDRETRY, 0, IDCANCEL};

  Press();

  ASSERT_EQ(desktop.boxes.size(), 3u);
  EXPECT_EQ(desktop.boxes[1].atMs - desktop.boxes[0].atMs, 500);
  EXPECT_EQ(desktop.boxes[2].atMs - desktop.boxes[1].atMs, 500);
  for (const BoxRecord& box : desktop.boxes) EXPECT_EQ(box.owner, form->Handle());
  EXPECT_EQ(fake.CountOf("klvScriptRunning"), 2);  // none after the Cancel
  EXPECT_EQ(A::LastStatus(*form), 0);
  // The macro is not stopped.
  EXPECT_EQ(
      fake.CountOf("klvScriptHalt") + fake.CountOf("klvRobotHalt") + fake.CountOf("klvScriptPause"),
      0);
}

TEST_F(SortCycleTest, EiPromptAnsweredWithAStoppedMacroLetsTheIterationFinish) {
  fake.responding = {1, 1, 1, 1, 1, 1, 1, 0, 1};
  fake.running = 0;
  desktop.answers = {IDRETRY};
  EndAtMacroStart(2);

  Press();

  EXPECT_EQ(fake.CountOf("klvSyntaxErr"), 1);
  EXPECT_EQ(fake.CountOf("klvScriptMacroExecute"), 2);
  ASSERT_EQ(desktop.boxes.size(), 2u);  // the prompt, then the report that ends the run
  EXPECT_EQ(desktop.boxes[0].text, kNotResponding);
}

TEST_F(SortCycleTest, OneRepaintPerIteration) {
  EndAtMacroStart(4);
  Press();
  EXPECT_EQ(desktop.repaintCount, 3);
  // Each repaint follows the macro start and the running label.
  int starts = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == "repaint") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(log[i - 1], "klvScriptMacroExecute");
      ++starts;
    }
  }
  EXPECT_EQ(starts, 3);
}

TEST_F(SortCycleTest, SortStateCarriesOverToTheNextRun) {
  // Run 1: a part for pallet 1 goes into the buffer, but its macro fails to
  // start; run 2 carries the buffered part on.
  fake.SetSwitchWord(17);
  EndAtMacroStart(1);
  Press();
  EXPECT_EQ(PanelSort.BufferCount, 1);
  EXPECT_EQ(PanelSort.BufferedPallet1, 1);

  fake.ClearCalls();
  fake.SetSwitchWord(0);
  EndAtMacroStart(1);
  Press();
  EXPECT_EQ(ExecutedMacros(), std::vector<std::string>{"leva_buffer_palet1"});

  // A waiting part survives the end of a run too.
  fake.ClearCalls();
  fake.SetSwitchWord(42);
  EndAtMacroStart(1);
  Press();
  EXPECT_EQ(PanelSort.WaitState, 2);
  fake.ClearCalls();
  fake.SetSwitchWord(43);
  EndAtMacroStart(1);
  Press();
  EXPECT_EQ(ExecutedMacros(), std::vector<std::string>{"descanso_carga"});
  EXPECT_EQ(PanelSort.WaitState, 2);
}

TEST_F(SortCycleTest, HandlesArePassedAsTheyStand) {
  EndAtMacroStart(1);
  Press();  // before the configuration: both handles 0
  for (const FakeCall& call : fake.CallsOf("klvSwitchModGet")) ASSERT_EQ(call.Int(0), 0);
  EXPECT_EQ(fake.CallsOf("klvScriptMacroExecute")[0].Int(0), 0);

  fake.eiHandle = 0x11;
  fake.robotHandle = 0x22;
  form->bnLoadConfiguration->Click();
  fake.ClearCalls();
  fake.running = 0;
  EndAtMacroStart(2);
  Press();
  for (const FakeCall& call : fake.CallsOf("klvSwitchModGet")) ASSERT_EQ(call.Int(0), 0x11);
  for (const FakeCall& call : fake.CallsOf("klvSwitchValueGet")) ASSERT_EQ(call.Int(0), 0x11);
  for (const char* entry : {"klvScriptMacroExecute", "klvScriptRunning", "klvSyntaxErr"}) {
    for (const FakeCall& call : fake.CallsOf(entry)) EXPECT_EQ(call.Int(0), 0x22) << entry;
  }
}

TEST_F(SortCycleTest, BetweenLibraryCallsTheCycleOnlySleeps) {
  fake.running = {1, 1, 1, 0};
  EndAtMacroStart(3);
  Press();
  // Every sleep is one of the two poll periods; nothing else waits.
  int sleeps = 0;
  for (const std::string& entry : log) sleeps += entry == "sleep";
  EXPECT_EQ(sleeps, desktop.sleepCount);
  // Three sweeps; four polls in the first iteration, one in the second (the
  // running flag stays 0 once the sequence is used up).
  EXPECT_EQ(desktop.nowMs, 3 * 7 * 5 + (4 + 1) * 500);
}

}  // namespace
