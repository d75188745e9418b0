// The layout and the numbers the live view shows, without a display.
#include "cellview/cell_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/cellview/view_fixture.h"

namespace {

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(SlotRect, EveryPlaceOfEveryCapacityFitsInItsAreaWithoutOverlap) {
  std::vector<Rect> areas = {BufferSlotsArea(), PalletSlotsArea(0), PalletSlotsArea(1),
                             PalletSlotsArea(2)};
  for (const Rect& area : areas) {
    for (int32_t capacity = 1; capacity <= CELLSIM_MAX_PLACES; ++capacity) {
      std::vector<Rect> slots;
      for (int32_t i = 0; i < capacity; ++i) {
        Rect r = SlotRect(area, capacity, i);
        ASSERT_GT(r.w, 0) << capacity << " " << i;
        ASSERT_EQ(r.w, r.h);
        ASSERT_TRUE(Inside(r, area)) << capacity << " " << i;
        for (const Rect& other : slots) ASSERT_FALSE(Overlap(r, other)) << capacity << " " << i;
        slots.push_back(r);
      }
    }
  }
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 8, 8).w, 0);
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 8, -1).w, 0);
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 0, 0).w, 0);
}

TEST(ViewLayout, RegionsLieInTheWindowAndDoNotOverlap) {
  const Rect window{0, 0, ViewLayout::kWidth, ViewLayout::kHeight};
  std::vector<Rect> regions = {
      ViewLayout::kHeader,     ViewLayout::kConveyor,   ViewLayout::kBuffer,
      ViewLayout::kArm,        ViewLayout::kStatus,     ViewLayout::kPallets[0],
      ViewLayout::kPallets[1], ViewLayout::kPallets[2], ViewLayout::kSwitches};
  for (size_t i = 0; i < regions.size(); ++i) {
    EXPECT_TRUE(Inside(regions[i], window)) << i;
    for (size_t j = i + 1; j < regions.size(); ++j) EXPECT_FALSE(Overlap(regions[i], regions[j]));
  }
  EXPECT_TRUE(Inside(ViewLayout::kPickStation, ViewLayout::kConveyor));
  EXPECT_TRUE(Inside(ViewLayout::kGripperBox, ViewLayout::kArm));
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(Inside(PalletFillBar(p), ViewLayout::kPallets[p]));
    EXPECT_FALSE(Overlap(PalletFillBar(p), PalletSlotsArea(p)));
  }
  for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) {
    EXPECT_TRUE(Inside(SwitchLamp(n), ViewLayout::kSwitches));
  }
}

TEST(CountParts, SortedAndMisplacedCountPalletsNowAndShipped) {
  CellSnapshot s = SampleSnapshot();
  s.timeMs = 1800000;  // half an hour
  s.shippedCorrect = 8;
  s.shippedMisplaced = 2;
  CellCounters c = CountParts(s);
  EXPECT_EQ(c.delivered, 30);
  EXPECT_EQ(c.planned, 200);
  EXPECT_EQ(c.onPallets, 3 + 5 + 8);
  EXPECT_EQ(c.sorted, 8 + 3 + 4 + 8);
  EXPECT_EQ(c.misplaced, 2 + 1);
  EXPECT_DOUBLE_EQ(c.partsPerHour, 2.0 * (23 + 3));
  // No time yet: no rate; nonsense counts from a damaged snapshot stay sane.
  s.timeMs = 0;
  s.pallets[0].misplaced = 50;
  s.pallets[1].count = -4;
  c = CountParts(s);
  EXPECT_EQ(c.partsPerHour, 0.0);
  EXPECT_EQ(c.sorted, 8 + 0 + 0 + 8);
  EXPECT_EQ(c.misplaced, 2 + 3 + 0);
}

TEST(FindArmServos, ByNameInAnyOrderElseByPosition) {
  CellSnapshot s = SampleSnapshot();
  ArmServos a = FindArmServos(s);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.shoulder, 1);
  EXPECT_EQ(a.elbow, 2);
  EXPECT_EQ(a.wrist, 3);
  EXPECT_EQ(a.gripper, 5);
  std::swap(s.servos[0], s.servos[2]);
  a = FindArmServos(s);
  EXPECT_EQ(a.base, 2);
  EXPECT_EQ(a.elbow, 0);
  for (int i = 0; i < s.servoCount; ++i)
    std::snprintf(s.servos[i].name, CELLSIM_NAME_SIZE, "j%d", i);
  a = FindArmServos(s);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.shoulder, 1);
  EXPECT_EQ(a.elbow, 2);
  EXPECT_EQ(a.gripper, 5);
  // A name that fills its field without NUL is not read beyond it.
  std::memset(s.servos[0].name, 'b', CELLSIM_NAME_SIZE);
  s.servoCount = 99;
  a = FindArmServos(s);
  EXPECT_LT(a.gripper, CELLSIM_MAX_SERVOS);
}

TEST(FormatClock, HoursMinutesSecondsTenths) {
  struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00.0"},
               {-10, "00:00:00.0"},
               {754399, "00:12:34.3"},
               {3600000, "01:00:00.0"},
               {8 * 3600000LL + 59, "08:00:00.0"},
               {100LL * 3600000, "100:00:00.0"}};
  for (const auto& c : cases) {
    char out[32];
    FormatClock(c.ms, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.ms;
  }
  char tiny[6];
  FormatClock(754399, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "00:12");
}

}  // namespace
