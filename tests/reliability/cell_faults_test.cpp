// Faults of the cell through the real panel code and the real cell library in
// virtual time: a switch whose mod value does not change for longer than the
// switch reader waits, and Ei outages far longer than a prompt's patience,
// during a sweep and during a macro; answered Retry and answered Cancel.
// Every run checks that the world never loses a part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

namespace {

using A = MainFormAccess;

std::string TimeoutText(int switchNumber) {
  return "Unknown error reading switch " + std::to_string(switchNumber) +
         ".\nSwitch mod not updated within maximum timeout period.";
}

// The switch number of a time-out prompt's text, or 0.
int TimeoutSwitch(const BoxRecord& box) {
  for (int n = 1; n <= 7; ++n) {
    if (box.text == TimeoutText(n)) return n;
  }
  return 0;
}

bool IsSwitchPrompt(const BoxRecord& box) {
  return box.owner == nullptr && box.style == kSwitchPromptStyle && box.caption == "Kelvo Error";
}

// The Ei works but scans every 30 s: every switch read outlasts the 9000 ms
// wait. Retry restarts the wait each time, the scan comes, and every part is
// sorted as if nothing had happened.
TEST(SlowScan, RetryAtEachTimeOutWaitsForTheScanAndSortsEveryPart) {
  E2eRun run(ScenarioDir("slow_scan"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty()) << DescribeBoxes(run.Desktop().boxes);
  run.endWhen = AllSorted;

  run.PressReadSwitch();

  ASSERT_FALSE(run.gaveUp);
  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_GE(boxes.size(), 8u);
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(IsSwitchPrompt(boxes[i]));
    ASSERT_NE(TimeoutSwitch(boxes[i]), 0) << boxes[i].text;
    EXPECT_EQ(boxes[i].answer, IDRETRY);
    // The wait restarts at a Retry: the same switch's next prompt comes
    // 1801 polls of 5 ms later.
    if (i > 0 && TimeoutSwitch(boxes[i - 1]) == TimeoutSwitch(boxes[i])) {
      EXPECT_EQ(boxes[i].atMs - boxes[i - 1].atMs, 9005);
    }
  }
  EXPECT_TRUE(run.IsCyclePrompt(boxes.back()));
  // Every switch was read through its prompts, in order, sweep after sweep.
  int expected = 1;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    const int n = TimeoutSwitch(boxes[i]);
    if (n != expected) {
      EXPECT_EQ(n, expected % 7 + 1) << "prompt " << i;
      expected = n;
    }
  }
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
  EXPECT_EQ(A::LastStatus(run.Form()), 0);
}

// Cancel at the time-out ends that switch's read only: it counts as open, the
// other six are still read, and the cycle goes on with the part left on the
// belt. A later press answered Retry sorts everything.
TEST(SlowScan, CancelAtTheTimeOutCountsTheSwitchAsOpenAndTheCycleGoesOn) {
  E2eRun run(ScenarioDir("slow_scan"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty());
  run.answerOverride = [](const BoxRecord& box) { return TimeoutSwitch(box) != 0 ? IDCANCEL : 0; };
  run.endWhen = [&](const CellSnapshot&) { return run.cycles.size() >= 2; };

  run.PressReadSwitch();

  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_EQ(run.cycles.size(), 2u);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_TRUE(run.IsCyclePrompt(boxes.back()));
  // Scans come every 60 s and a given-up read takes 9005 ms: in each sweep
  // at most one or two reads see a scan, every other switch is given up in
  // ascending order and counts as open.
  for (size_t k = 0; k < run.cycles.size(); ++k) {
    SCOPED_TRACE(k);
    const size_t from = k == 0 ? 0 : run.cycles[k - 1].boxesBefore + 0;
    const size_t to = run.cycles[k].boxesBefore;
    EXPECT_GE(to - from, 5u);
    int last = 0;
    for (size_t i = from; i < to; ++i) {
      EXPECT_TRUE(IsSwitchPrompt(boxes[i]));
      const int n = TimeoutSwitch(boxes[i]);
      ASSERT_GT(n, last) << boxes[i].text;
      EXPECT_EQ(boxes[i].answer, IDCANCEL);
      EXPECT_EQ((run.cycles[k].sensorWord >> (n - 1)) & 1, 0) << n;
      if (i > from && n == last + 1) {
        EXPECT_EQ(boxes[i].atMs - boxes[i - 1].atMs, 9005);
      }
      last = n;
    }
  }
  CellSnapshot s = run.Snapshot();
  EXPECT_NE(s.conveyorPart, 0) << "the part waits on the belt";
  EXPECT_EQ(s.gripperPart, 0);
  EXPECT_EQ(A::LastStatus(run.Form()), 0);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;

  // The operator waits out the outage that ended the cycle, then tries again.
  ASSERT_TRUE(AdvanceUntilEiResponds(run));
  run.answerOverride = nullptr;
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  ASSERT_FALSE(run.gaveUp);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

// Drops the Ei for durationMs at the 12th 5 ms sleep of the first sweep that
// follows a completed macro (in the middle of reading switch 3).
void DropInTheSecondSweep(E2eRun& run, int32_t durationMs, bool* dropped) {
  auto sleeps = std::make_shared<int>(0);
  run.onSleep = [=](E2eRun& r, DWORD ms) {
    if (*dropped || ms != 5 || r.Phase() != CyclePhase::Sweep || r.cycles.empty()) return;
    if (++*sleeps == 12) {
      *dropped = true;
      r.Extras().dropEi(0, durationMs);
    }
  };
}

// An outage of 20 s in the middle of a switch read, answered Retry: the
// not-responding prompt at every poll, and after 9000 ms the time-out prompt
// right after it in the same poll, twice; then the read completes.
TEST(LongOutage, DuringASweepRetryShowsBothPromptsAndLosesNothing) {
  E2eRun run(ScenarioDir("long_outage"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty());
  bool dropped = false;
  DropInTheSecondSweep(run, 20000, &dropped);
  run.endWhen = AllSorted;

  run.PressReadSwitch();

  ASSERT_TRUE(dropped);
  ASSERT_FALSE(run.gaveUp);
  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  int notResponding = 0;
  std::vector<size_t> timeouts;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    ASSERT_TRUE(IsSwitchPrompt(boxes[i])) << i << ": " << boxes[i].text;
    if (boxes[i].text == kEiText) {
      ++notResponding;
    } else {
      ASSERT_NE(TimeoutSwitch(boxes[i]), 0) << i << ": " << boxes[i].text;
      timeouts.push_back(i);
    }
  }
  EXPECT_TRUE(run.IsCyclePrompt(boxes.back()));
  // One prompt per 5 ms poll of the outage.
  EXPECT_GE(notResponding, 20000 / 5 - 2);
  EXPECT_LE(notResponding, 20000 / 5 + 2);
  // Both time-outs belong to the one read the outage hit, each right after
  // the not-responding prompt of the same poll.
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(boxes[timeouts[0]].text, boxes[timeouts[1]].text);
  for (size_t t : timeouts) {
    ASSERT_GT(t, 0u);
    EXPECT_EQ(boxes[t - 1].text, kEiText);
    EXPECT_EQ(boxes[t].atMs, boxes[t - 1].atMs) << "the same poll";
  }
  EXPECT_EQ(boxes[timeouts[1]].atMs - boxes[timeouts[0]].atMs, 9005);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

// The same outage answered Cancel: each switch from the one being read to
// the seventh is given up at its first poll and counts as open; the cycle
// goes on, its own prompt waits out the rest of the outage, and every part
// is still sorted.
TEST(LongOutage, DuringASweepCancelEndsOnlyEachSwitchRead) {
  E2eRun run(ScenarioDir("long_outage"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty());
  bool dropped = false;
  DropInTheSecondSweep(run, 20000, &dropped);
  run.answerOverride = [](const BoxRecord& box) {
    return IsSwitchPrompt(box) && box.text == kEiText ? IDCANCEL : 0;
  };
  run.endWhen = AllSorted;

  run.PressReadSwitch();

  ASSERT_TRUE(dropped);
  ASSERT_FALSE(run.gaveUp);
  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_GE(boxes.size(), 6u) << DescribeBoxes(boxes);
  // From the switch being read to the seventh: one prompt each, 5 ms apart,
  // and each of those switches counts as open.
  size_t given = 0;
  while (given < boxes.size() && IsSwitchPrompt(boxes[given])) {
    EXPECT_EQ(boxes[given].text, kEiText);
    if (given > 0) {
      EXPECT_EQ(boxes[given].atMs - boxes[given - 1].atMs, 5);
    }
    ++given;
  }
  ASSERT_GE(given, 1u);
  ASSERT_LE(given, 7u);
  const int firstGivenUp = 8 - static_cast<int>(given);
  for (const CycleRecord& c : run.cycles) {
    if (c.boxesBefore != given) continue;  // the iteration of that sweep
    for (int n = firstGivenUp; n <= 7; ++n) EXPECT_EQ((c.sensorWord >> (n - 1)) & 1, 0) << n;
  }
  // Then only the cycle's own prompt, 500 ms apart, until the Ei is back.
  for (size_t i = given; i < boxes.size(); ++i) {
    EXPECT_TRUE(run.IsCyclePrompt(boxes[i])) << i;
    if (i > given && i + 1 < boxes.size()) {
      EXPECT_EQ(boxes[i].atMs - boxes[i - 1].atMs, 500) << i;
    }
  }
  EXPECT_GE(boxes.size() - given, 20000u / 500 - 4);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

// A minute-long outage while a macro runs: the cycle's prompt every 500 ms,
// Retry three times, then Cancel. The handler ends quietly, the macro is
// left paused, not stopped; once the Ei is back it finishes, and a new press
// carries on from the sort state the first one left.
TEST(LongOutage, DuringAMacroCancelLeavesTheMacroToFinishAndANewPressGoesOn) {
  E2eRun run(ScenarioDir("long_outage"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty());
  std::string hitMacro;
  CellSnapshot atDrop{};
  run.onMacroStarted = [&](E2eRun& r, const CycleRecord& c) {
    if (hitMacro.empty() && c.macro == "leva_palet2") {
      hitMacro = c.macro;
      r.Extras().dropEi(0, 60000);
    }
  };
  int prompts = 0;
  run.answerOverride = [&](const BoxRecord& box) {
    if (!run.IsCyclePrompt(box)) return 0;
    if (prompts++ == 0) atDrop = run.Snapshot();
    return prompts <= 3 ? IDRETRY : IDCANCEL;
  };

  run.PressReadSwitch();

  ASSERT_EQ(hitMacro, "leva_palet2");
  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_EQ(boxes.size(), 4u) << DescribeBoxes(boxes);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(run.IsCyclePrompt(boxes[i]));
    EXPECT_EQ(boxes[i].text, kEiText);
    if (i > 0) {
      EXPECT_EQ(boxes[i].atMs - boxes[i - 1].atMs, 500);
    }
  }
  EXPECT_EQ(A::LastStatus(run.Form()), 0);
  EXPECT_FALSE(run.Form().Label2->Visible());
  EXPECT_EQ(run.Form().lbMacroRunning->Caption(), "Executando opera\xE7\xE3o \"leva_palet2\".");
  CellSnapshot s = run.Snapshot();
  EXPECT_EQ(s.running, 1) << "the macro is not stopped";
  EXPECT_EQ(s.eiResponding, 0);
  for (int i = 0; i < s.servoCount; ++i) {
    EXPECT_EQ(s.servos[i].position, atDrop.servos[i].position) << "motion pauses with the Ei";
  }

  // The Ei comes back after its minute and the macro finishes by itself.
  for (int i = 0; i < 200 && run.Snapshot().running == 1; ++i) run.Advance(500);
  s = run.Snapshot();
  ASSERT_EQ(s.running, 0);
  EXPECT_EQ(s.faultCount, 0);
  EXPECT_EQ(s.pallets[1].count, 1) << "the part it carried is on pallet 2";
  EXPECT_TRUE(run.conserved) << run.conservationFailure;

  run.answerOverride = nullptr;
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  ASSERT_FALSE(run.gaveUp);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

}  // namespace
