// The acceptance run that memcheck watches: 300 seeded parts through both
// buttons of the panel and the real cell library in virtual time, every part
// sorted onto its own pallet, nothing lost, no box but the ending prompt.
#include <gtest/gtest.h>

#include "tests/reliability/reliability_support.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

namespace {

TEST(Acceptance, ThreeHundredSeededPartsAreSortedExactly) {
  E2eRun run(ScenarioDir("acceptance"));
  OPEN_RELIABILITY_SCENARIO(run);
  run.PressLoadConfiguration();
  ASSERT_TRUE(run.Desktop().boxes.empty()) << DescribeBoxes(run.Desktop().boxes);
  run.endWhen = AllSorted;

  run.PressReadSwitch();

  ASSERT_FALSE(run.gaveUp);
  ASSERT_EQ(run.Desktop().boxes.size(), 1u) << DescribeBoxes(run.Desktop().boxes);
  EXPECT_TRUE(run.IsCyclePrompt(run.Desktop().boxes[0]));
  EXPECT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
  EXPECT_GE(run.cycles.size(), 300u);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  const CellSnapshot s = run.Snapshot();
  EXPECT_EQ(s.partsPlanned, 300);
  EXPECT_GT(s.palletsReplaced, 0);
  ExpectEverySortedOntoItsPallet(s);
}

}  // namespace
