// Shared pieces of the reliability tests that run the panel against the
// real cell library: scenario folders, the prompt texts and the checks on
// the world.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cellsim/cellsim_api.h"
#include "platform/winapi.h"
#include "tests/support/e2e_harness.h"

inline constexpr char kEiText[] =
    "Electronics Interface not responding.\nCheck cables and power light.";
inline constexpr UINT kSwitchPromptStyle = 0x2015;  // the switch reader's prompts: no owner

// The folder of a scenario of these tests (its config_6an.klc; the script
// comes from the library's data directory unless the folder has one).
inline std::string ScenarioDir(const std::string& name) {
  return std::string(RELIABILITY_SCENARIO_DIR) + "/" + name;
}

#define OPEN_RELIABILITY_SCENARIO(run)      \
  do {                                      \
    std::string why_;                       \
    ASSERT_TRUE((run).Open(&why_)) << why_; \
  } while (0)

// Every part delivered and none left on the belt, in the gripper or in the
// buffer.
inline bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

inline void ExpectEverySortedOntoItsPallet(const CellSnapshot& s) {
  EXPECT_TRUE(AllSorted(s)) << "delivered " << s.partsDelivered << " of " << s.partsPlanned
                            << ", belt " << s.conveyorPart << ", gripper " << s.gripperPart
                            << ", buffer " << s.bufferCount;
  EXPECT_EQ(s.shippedMisplaced, 0);
  int32_t placed = s.shippedCorrect;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(s.pallets[p].misplaced, 0) << "pallet " << p + 1;
    placed += s.pallets[p].count;
  }
  EXPECT_EQ(placed, s.partsPlanned);
  EXPECT_EQ(s.faultCount, 0);
}

// Moves virtual time on until the Ei responds again (after the outage that
// ended a cycle); false if it does not within an hour.
inline bool AdvanceUntilEiResponds(E2eRun& run) {
  for (int i = 0; i < 7200; ++i) {
    if (run.Snapshot().eiResponding == 1) return true;
    run.Advance(500);
  }
  return run.Snapshot().eiResponding == 1;
}
