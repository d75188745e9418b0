// The layout and the numbers the live view shows, without a display.
#include "cellview/cell_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cellsim/world.h"
#include "cellview/shrink.h"
#include "tests/cellview/view_fixture.h"

namespace {

// True when inner lies within outer with shared edges allowed, so a slot flush against its area's
// border still counts as inside.
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// The comparisons are strict, so rects are treated as half-open: two rects that only touch along
// an edge do not overlap, and adjacent slots with no gap pass.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// For each of the four slot areas and every capacity from 1 to CELLSIM_MAX_PLACES, each slot must
// be a non-empty square inside its area and clear of every slot laid out before it at that
// capacity.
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
        // Each new slot is compared with all the earlier ones, so every pair at one capacity is
        // checked once.
        for (const Rect& other : slots) ASSERT_FALSE(Overlap(r, other)) << capacity << " " << i;
        slots.push_back(r);
      }
    }
  }
  // An index equal to the capacity, a negative index and a zero capacity all yield a zero-width
  // rect, the value callers read as no slot.
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 8, 8).w, 0);
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 8, -1).w, 0);
  EXPECT_EQ(SlotRect(PalletSlotsArea(0), 0, 0).w, 0);
}

TEST(ViewLayout, RegionsLieInTheWindowAndDoNotOverlap) {
  // The whole window, at the origin and at the layout's fixed size.
  const Rect window{0, 0, ViewLayout::kWidth, ViewLayout::kHeight};
  std::vector<Rect> regions = {ViewLayout::kHeader,     ViewLayout::kConveyor,
                               ViewLayout::kBuffer,     ViewLayout::kArm,
                               ViewLayout::kStatus,     ViewLayout::kPallets[0],
                               ViewLayout::kPallets[1], ViewLayout::kPallets[2],
                               ViewLayout::kSwitches,   ViewLayout::kFiles};
  // Each region must lie in the window, and each pair (j after i) is checked once for overlap.
  for (size_t i = 0; i < regions.size(); ++i) {
    EXPECT_TRUE(Inside(regions[i], window)) << i;
    for (size_t j = i + 1; j < regions.size(); ++j) EXPECT_FALSE(Overlap(regions[i], regions[j]));
  }
  // Nested parts must sit inside the panel that draws them; unlike the regions above, they are
  // expected to overlap their parent.
  EXPECT_TRUE(Inside(ViewLayout::kPickStation, ViewLayout::kConveyor));
  EXPECT_TRUE(Inside(ViewLayout::kGripperBox, ViewLayout::kArm));
  for (int p = 0; p < 3; ++p) {
    // A pallet's fill bar shares its panel with the slot area but must not cover any of it.
    EXPECT_TRUE(Inside(PalletFillBar(p), ViewLayout::kPallets[p]));
    EXPECT_FALSE(Overlap(PalletFillBar(p), PalletSlotsArea(p)));
  }
  for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) {
    EXPECT_TRUE(Inside(SwitchLamp(n), ViewLayout::kSwitches));
  }
}

// The sample's pallets hold 3, 5 and 8 parts with one misplaced on the second, so sorted is
// shipped correct 8 plus the pallets' correct parts 3 + 4 + 8, and misplaced is shipped 2 plus
// that one.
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
  // The rate counts every part handled, sorted and misplaced: 23 + 3 = 26 parts in half an hour
  // gives 52 per hour.
  EXPECT_DOUBLE_EQ(c.partsPerHour, 2.0 * (23 + 3));
  // No time yet: no rate; nonsense counts from a damaged snapshot stay sane.
  s.timeMs = 0;
  // Damaged values are clamped per pallet: 50 misplaced on a pallet of 3 counts all 3 as misplaced
  // and none sorted, and a count of -4 counts as empty, dropping that pallet's misplaced part too.
  s.pallets[0].misplaced = 50;
  s.pallets[1].count = -4;
  c = CountParts(s);
  // With zero elapsed time the rate is 0 rather than the result of a division by zero.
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
  // Swapping the first and third servos moves the base and elbow roles with them, so roles follow
  // names rather than slots.
  std::swap(s.servos[0], s.servos[2]);
  a = FindArmServos(s);
  EXPECT_EQ(a.base, 2);
  EXPECT_EQ(a.elbow, 0);
  // Names that match no role fall back to positions, which for this sample give the same indices
  // as the names did.
  for (int i = 0; i < s.servoCount; ++i)
    std::snprintf(s.servos[i].name, CELLSIM_NAME_SIZE, "j%d", i);
  a = FindArmServos(s);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.shoulder, 1);
  EXPECT_EQ(a.elbow, 2);
  EXPECT_EQ(a.gripper, 5);
  // A name that fills its field without NUL is not read beyond it.
  std::memset(s.servos[0].name, 'b', CELLSIM_NAME_SIZE);
  // A servo count beyond the array must not lead the search past CELLSIM_MAX_SERVOS, even when a
  // name has no terminator.
  s.servoCount = 99;
  a = FindArmServos(s);
  EXPECT_LT(a.gripper, CELLSIM_MAX_SERVOS);
}

// The files line: the name first, then its folder; a field without its NUL
// is read to its end only, and the line is cut to the buffer it is given.
TEST(LoadedFileText, NamesTheFileThenItsFolder) {
  char full[CELLSIM_PATH_SIZE];
  // The field holds "/d/" followed by 'a's to its very end, so the file name is every byte after
  // the third and the folder is "/d".
  std::memset(full, 'a', sizeof full);  // no NUL in the field
  full[0] = '/';
  full[1] = 'd';
  full[2] = '/';
  const std::string fullName(sizeof full - 3, 'a');
  const struct {
    const char* path;
    // A size of 0 in a row stands for strlen plus one, so the whole string and its terminator are
    // passed.
    size_t pathSize;  // 0: the path's own length and its NUL
    size_t outSize;
    std::string want;
  } cases[] = {
      {"/home/operator/cell/config_6an.klc", 0, 200,
       "configuration config_6an.klc in /home/operator/cell"},
      {"/cell.klc", 0, 200, "configuration cell.klc in /"},
      {"cell.klc", 0, 200, "configuration cell.klc"},
      {"C:\\Trovik\\cell.klc", 0, 200, "configuration C:\\Trovik\\cell.klc"},  // not a Linux folder
      {"/odd/", 0, 200, "configuration /odd/"},
      {"", 0, 200, "configuration -"},
      {"/home/operator/cell/config_6an.klc", 8, 200, "configuration op in /home"},
      {full, sizeof full, 2 * sizeof full, "configuration " + fullName + " in /d"},
      {"/home/operator/cell/config_6an.klc", 0, 20, "configuration confi"},
  };
  // Rows cover the split at the last '/': a file at the root shows "/" as its folder, a path with
  // no '/' or ending in '/' is shown whole, an empty path shows "-", a size of 8 cuts the path to
  // "/home/op", and a 20-byte output keeps 19 characters and the terminator.
  for (const auto& c : cases) {
    const size_t pathSize = c.pathSize ? c.pathSize : std::strlen(c.path) + 1;
    // Prefilling with 'X' makes a missing terminator or a write past the text show up as stray
    // characters in the compared string.
    std::vector<char> out(c.outSize, 'X');
    LoadedFileText("configuration", c.path, pathSize, out.data(), out.size());
    EXPECT_EQ(std::string(out.data()), c.want) << c.want;
  }
}

// 754399 ms is 754 s, that is 12 min 34 s, and the remaining 399 ms truncate to tenth 3; 8 h plus
// 59 ms truncates to .0, a negative time shows zero, and the hours widen past two digits at 100.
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
  // A 6-byte buffer keeps five characters and the terminator, cutting the text at "00:12".
  char tiny[6];
  FormatClock(754399, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "00:12");
}

// The sample's base moves 10 -> 60 from timeMs - 1000 to timeMs + 1000; the
// other servos are idle.
TEST(ServoPositionAt, FollowsTheMoveWithinItsTimesOnlyWhileTimeRuns) {
  CellSnapshot s = SampleSnapshot();
  s.timeRunning = 1;
  // t0 is the move's start, 1000 ms before the snapshot's time, so the snapshot itself sits
  // halfway through the 2000 ms move at 35, and 1999 ms in gives 59.975, shown as 59.
  const int64_t t0 = s.timeMs - 1000;
  struct Case {
    const char* what;
    int servo;
    int32_t timeRunning;
    int64_t t;
    int32_t expected;
  } cases[] = {
      {"before the start", 0, 1, t0 - 500, 10},
      {"at the start", 0, 1, t0, 10},
      {"a quarter in", 0, 1, t0 + 500, 22},  // 10 + 50 * 500 / 2000, towards the start
      {"at the snapshot", 0, 1, s.timeMs, 35},
      {"just before the end", 0, 1, t0 + 1999, 59},
      {"at the end", 0, 1, t0 + 2000, 60},
      {"long after the end", 0, 1, t0 + 90000, 60},
      {"time not running", 0, 0, t0 + 1500, 35},
      {"time not running, past the end", 0, 0, t0 + 90000, 35},
      {"idle servo", 2, 1, t0 + 1500, 70},
      {"idle servo, later", 2, 1, t0 + 90000, 70},
      {"no such servo", 7, 1, t0, 0},
      {"negative index", -1, 1, t0, 0},
  };
  for (const Case& c : cases) {
    // The same snapshot serves every row, so timeRunning is set per row; while it is 0 the
    // published position 35 is returned for any t, and an index outside the servos yields 0.
    s.timeRunning = c.timeRunning;
    EXPECT_EQ(ServoPositionAt(s, c.servo, c.t), c.expected) << c.what;
  }
}

// The move runs from 80 to -20 over 400 ms: 100 ms in gives 80 - 100 * 100 / 400 = 55, and 399 ms
// in gives -19.75, shown as -19, the fraction again dropped towards the start.
TEST(ServoPositionAt, MovesDownwardsAndIgnoresAMoveWithoutDuration) {
  CellSnapshot s = SampleSnapshot();
  s.timeRunning = 1;
  CellServo& v = s.servos[1];
  v.startPosition = 80;
  v.target = -20;
  v.position = 80;
  v.moveStartMs = 1000;
  v.moveEndMs = 1400;
  EXPECT_EQ(ServoPositionAt(s, 1, 1100), 55);
  EXPECT_EQ(ServoPositionAt(s, 1, 1399), -19);
  EXPECT_EQ(ServoPositionAt(s, 1, 5000), -20);
  v.moveEndMs = v.moveStartMs;  // not a move: the published position stands
  EXPECT_EQ(ServoPositionAt(s, 1, 5000), 80);
  // A negative duration is treated like a zero one, so the published 80 stands.
  v.moveEndMs = v.moveStartMs - 10;
  EXPECT_EQ(ServoPositionAt(s, 1, 5000), 80);
}

TEST(EstimateSimulatedTime, RunsAtTheScaleOnlyWhileTimeRunsByItself) {
  CellSnapshot s = SampleSnapshot();
  s.timeRunning = 1;
  s.timeScale = 4.0;
  EXPECT_EQ(EstimateSimulatedTime(s, 0), s.timeMs);
  // The estimate adds the wall milliseconds times the scale: 125.5 * 4 = 502.
  EXPECT_EQ(EstimateSimulatedTime(s, 125.5), s.timeMs + 502);
  EXPECT_EQ(EstimateSimulatedTime(s, -50), s.timeMs) << "a clock going back is not followed";
  s.timeRunning = 0;
  EXPECT_EQ(EstimateSimulatedTime(s, 125), s.timeMs);
  s.timeRunning = 1;
  // A zero, negative, NaN or enormous scale adds nothing, leaving the snapshot's time.
  for (double bad : {0.0, -1.0, std::nan(""), 1e300}) {
    s.timeScale = bad;
    EXPECT_EQ(EstimateSimulatedTime(s, 125), s.timeMs) << bad;
  }
  s.timeScale = 1.0;
  // Adding even 125 ms to INT64_MAX - 10 would overflow, so the snapshot's time is returned
  // unchanged.
  s.timeMs = INT64_MAX - 10;
  EXPECT_EQ(EstimateSimulatedTime(s, 125), s.timeMs) << "no overflow";
}

// AdvanceEstimate writes the estimated clock and servo positions into shown, leaves fresh as read,
// and returns whether anything in shown needs a redraw.
TEST(AdvanceEstimate, MovesTheArmAndClockUntilTheMoveEndsThenStands) {
  CellSnapshot fresh = SampleSnapshot();
  fresh.timeRunning = 1;
  fresh.timeScale = 2.0;
  CellSnapshot shown = fresh;
  EXPECT_FALSE(AdvanceEstimate(fresh, 0, shown)) << "nothing to redraw at the snapshot";

  // At scale 2, 250 wall ms is 500 simulated ms, which puts the base 1500 ms into its 2000 ms
  // move: 47.5, shown as 47.
  EXPECT_TRUE(AdvanceEstimate(fresh, 250, shown));  // 500 ms simulated
  EXPECT_EQ(shown.timeMs, fresh.timeMs + 500);
  EXPECT_EQ(shown.servos[0].position, 47);  // 10 + 50 * 1500 / 2000
  EXPECT_EQ(shown.servos[2].position, 70);
  EXPECT_EQ(fresh.servos[0].position, 35) << "the snapshot as read stays as it was";

  // 600 wall ms is 1200 simulated ms, 2200 ms into a 2000 ms move, so the base holds its target
  // 60.
  EXPECT_TRUE(AdvanceEstimate(fresh, 600, shown));  // past the end
  EXPECT_EQ(shown.servos[0].position, 60);
  int64_t ended = shown.timeMs;
  // Once every servo has reached its target, shown's clock is not advanced either and keeps the
  // value from the previous call.
  EXPECT_FALSE(AdvanceEstimate(fresh, 650, shown)) << "no redraw once every servo stands";
  EXPECT_EQ(shown.timeMs, ended);
  EXPECT_EQ(shown.servos[0].position, 60);

  CellSnapshot held = fresh;
  held.timeRunning = 0;
  CellSnapshot heldShown = held;
  // With time held, neither the clock nor the positions in shown move, whatever wall time has
  // passed.
  EXPECT_FALSE(AdvanceEstimate(held, 400, heldShown)) << "a held move is not extrapolated";
  EXPECT_EQ(heldShown.servos[0].position, 35);
  EXPECT_EQ(heldShown.timeMs, held.timeMs);
}

// What the view works out from the snapshot taken as a move begins is what
// the library's world says at every millisecond of it.
TEST(ServoPositionAt, AgreesWithTheWorldThroughAMoveFromItsFirstSnapshot) {
  cellsim::Config c;
  cellsim::ParseError err;
  // Two servos, a and b, with the speeds that fix how long the macro's move takes; a failed parse
  // reports through err.
  ASSERT_TRUE(
      cellsim::ParseConfig("[ei]\n[robot]\nservo = a min -100 max 100 home 0 speed 70\n"
                           "servo = b min -100 max 100 home 90 speed 40\n",
                           c, err))
      << err.message;
  cellsim::World w;
  w.Load(c, 5000);
  cellsim::Script script;
  ASSERT_TRUE(
      cellsim::ParseScript("macro m\n  move a 63 b -17\nend\n", w.State().config, script, err))
      << err.message;
  w.AssignScript(std::move(script));
  // The macro must start for the servos to move and for the snapshot below to carry their move
  // times.
  ASSERT_EQ(w.StartMacro("m"), cellsim::StartResult::Ok);
  // The only snapshot the view gets for the whole move, taken right after the macro starts.
  CellSnapshot first{};
  w.Fill(first);
  ASSERT_EQ(first.timeRunning, 1);
  // b's move ends after 2000 ms, so the comparison below runs over more than 2000 steps.
  ASSERT_GT(first.servos[1].moveEndMs, 2000);
  // The view is given t while the world is advanced to start + t, so the snapshot's times count
  // from the world's start; each millisecond up to 10 ms past b's end is checked.
  for (int64_t t = 0; t <= first.servos[1].moveEndMs + 10; ++t) {
    w.AdvanceTo(w.State().start + t);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(ServoPositionAt(first, i, t), w.ServoPosition(i)) << "servo " << i << " at " << t;
    }
  }
}

}  // namespace

namespace {

// Snapshots another process could leave in the view: every row changes a
// busy sample in one hostile way.
struct Hostile {
  // Label shown by SCOPED_TRACE when a check on this row fails.
  const char* what;
  // Changes the busy sample in place in one way.
  void (*apply)(CellSnapshot&);
};

// Every entry of the servo array, not only the first servoCount, moves from INT32_MIN to
// INT32_MAX, so any arithmetic on the span or on the times can overflow.
void EveryServoMoving(CellSnapshot& s, int64_t start, int64_t end) {
  s.timeRunning = 1;
  for (CellServo& v : s.servos) {
    v.startPosition = INT32_MIN;
    v.target = INT32_MAX;
    v.moveStartMs = start;
    v.moveEndMs = end;
  }
}

// Rows put move times at the ends of int64, the clock at either end with a huge or NaN scale,
// counts at either end of int32, and texts filling their fields with no terminator.
const Hostile kHostile[] = {
    {"move over the whole time range",
     [](CellSnapshot& s) { EveryServoMoving(s, INT64_MIN, INT64_MAX); }},
    {"move from the earliest time", [](CellSnapshot& s) { EveryServoMoving(s, INT64_MIN, 0); }},
    {"move to the latest time", [](CellSnapshot& s) { EveryServoMoving(s, -1, INT64_MAX); }},
    {"clock at the latest time",
     [](CellSnapshot& s) {
       EveryServoMoving(s, INT64_MAX - 2, INT64_MAX);
       s.timeMs = INT64_MAX;
       s.timeScale = 1e300;
     }},
    {"clock at the earliest time",
     [](CellSnapshot& s) {
       EveryServoMoving(s, INT64_MIN, INT64_MIN + 2);
       s.timeMs = INT64_MIN;
       s.nextArrivalMs = INT64_MAX;
       for (CellPallet& p : s.pallets) {
         p.awaitingReplacement = 1;
         p.replaceAtMs = INT64_MAX;
       }
     }},
    {"scale not a number",
     [](CellSnapshot& s) {
       s.timeRunning = 1;
       s.timeScale = std::nan("");
     }},
    {"huge counts",
     [](CellSnapshot& s) {
       s.servoCount = INT32_MAX;
       s.bufferCapacity = INT32_MAX;
       s.bufferCount = INT32_MAX;
       s.shippedCorrect = s.shippedMisplaced = INT32_MAX;
       for (CellPallet& p : s.pallets) p.capacity = p.count = p.misplaced = INT32_MAX;
     }},
    {"negative counts",
     [](CellSnapshot& s) {
       s.servoCount = INT32_MIN;
       s.bufferCapacity = s.bufferCount = -1;
       s.shippedCorrect = s.shippedMisplaced = INT32_MIN;
       for (CellPallet& p : s.pallets) p.capacity = p.count = p.misplaced = INT32_MIN;
     }},
    {"texts without NUL",
     [](CellSnapshot& s) {
       for (CellServo& v : s.servos) std::memset(v.name, 'x', sizeof v.name);
       std::memset(s.macro, 'm', sizeof s.macro);
       std::memset(s.faultText, 'f', sizeof s.faultText);
     }},
};

}  // namespace

TEST(HostileSnapshot, EveryFigureTheViewWorksOutStaysInRange) {
  // Times at both ends of int64 and around zero, asked of every servo index.
  const int64_t times[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    CellSnapshot s = SampleSnapshot();
    h.apply(s);

    // Servos: between the move's ends, whatever the time asked for.
    ArmServos roles = FindArmServos(s);
    // -1 is accepted for a role, but no role may index past the servo array.
    for (int role : {roles.base, roles.shoulder, roles.elbow, roles.wrist, roles.gripper}) {
      EXPECT_GE(role, -1);
      EXPECT_LT(role, CELLSIM_MAX_SERVOS);
    }
    // Indices run from -1 to one past the array; any index outside it, or at or beyond servoCount,
    // must give 0.
    for (int i = -1; i <= CELLSIM_MAX_SERVOS; ++i) {
      for (int64_t t : times) {
        int32_t p = ServoPositionAt(s, i, t);
        if (i < 0 || i >= CELLSIM_MAX_SERVOS || s.servoCount <= i) {
          EXPECT_EQ(p, 0) << i;
          continue;
        }
        const CellServo& v = s.servos[i];
        // The bounds include the published position as well as the move's ends.
        int32_t low = std::min({v.startPosition, v.target, v.position});
        int32_t high = std::max({v.startPosition, v.target, v.position});
        EXPECT_GE(p, low) << "servo " << i << " at " << t;
        EXPECT_LE(p, high) << "servo " << i << " at " << t;
      }
    }
    // Elapsed values include 1e12 and NaN; the estimate must never put the clock before the
    // snapshot, and AdvanceEstimate must keep each shown servo within the same bounds.
    for (double elapsed : {0.0, 1.0, 1e3, 1e12, std::nan("")}) {
      int64_t now = EstimateSimulatedTime(s, elapsed);
      EXPECT_GE(now, s.timeMs) << elapsed;
      CellSnapshot shown = s;
      AdvanceEstimate(s, elapsed, shown);
      for (int i = 0; i < CELLSIM_MAX_SERVOS && i < s.servoCount; ++i) {
        const CellServo& v = s.servos[i];
        EXPECT_GE(shown.servos[i].position, std::min({v.startPosition, v.target, v.position}));
        EXPECT_LE(shown.servos[i].position, std::max({v.startPosition, v.target, v.position}));
      }
    }

    // Places: inside their areas, never more than the snapshot can hold.
    for (int32_t i : {-1, 0, CELLSIM_MAX_PLACES - 1, CELLSIM_MAX_PLACES, INT32_MAX}) {
      Rect b = BufferSlot(s, i);
      if (i < 0 || i >= CELLSIM_MAX_PLACES) {
        EXPECT_EQ(b.w, 0) << i;
      } else if (b.w > 0) {
        EXPECT_TRUE(Inside(b, BufferSlotsArea())) << i;
      }
      for (int p = 0; p < 3; ++p) {
        Rect r = PalletSlot(s, p, i);
        if (i < 0 || i >= CELLSIM_MAX_PLACES) {
          EXPECT_EQ(r.w, 0) << p << " " << i;
        } else if (r.w > 0) {
          EXPECT_TRUE(Inside(r, PalletSlotsArea(p))) << p << " " << i;
        }
      }
    }

    // Counters: never negative, never wrapped.
    CellCounters c = CountParts(s);
    EXPECT_GE(c.sorted, 0);
    EXPECT_GE(c.misplaced, 0);
    EXPECT_GE(c.onPallets, 0);
    EXPECT_TRUE(std::isfinite(c.partsPerHour));
    EXPECT_GE(c.partsPerHour, 0);

    // Waits and the clock text.
    double next = SecondsUntil(s.nextArrivalMs, s.timeMs);
    EXPECT_TRUE(next >= 0 && next < 1e17) << next;
    for (const CellPallet& p : s.pallets) {
      double in = SecondsUntil(p.replaceAtMs, s.timeMs);
      EXPECT_TRUE(in >= 0 && in < 1e17) << in;
    }
    char clock[32];
    // Even INT64_MIN must produce some clock text.
    FormatClock(s.timeMs, clock, sizeof clock);
    EXPECT_GT(std::strlen(clock), 0u);
  }
}

TEST(HostileSnapshot, HugeCountsSaturateAndWaitsAreExact) {
  CellSnapshot s = SampleSnapshot();
  s.shippedCorrect = INT32_MAX;
  s.shippedMisplaced = INT32_MAX - 1;
  // The sample's 15 correct parts on pallets push INT32_MAX past its limit, so sorted saturates;
  // INT32_MAX - 1 plus the one misplaced part on a pallet reaches INT32_MAX exactly.
  CellCounters c = CountParts(s);
  EXPECT_EQ(c.sorted, INT32_MAX);
  EXPECT_EQ(c.misplaced, INT32_MAX);
  EXPECT_EQ(c.onPallets, 3 + 5 + 8);
  EXPECT_GT(c.partsPerHour, 0);
  // A capacity past the snapshot's arrays lays out only the places it has.
  s.bufferCapacity = 1000;
  Rect full = SlotRect(BufferSlotsArea(), CELLSIM_MAX_PLACES, 0);
  EXPECT_EQ(BufferSlot(s, 0).w, full.w);
  EXPECT_EQ(BufferSlot(s, CELLSIM_MAX_PLACES).w, 0);

  // (2500 - 1000) / 1000 = 1.5 s; a time already past gives 0.
  EXPECT_DOUBLE_EQ(SecondsUntil(2500, 1000), 1.5);
  EXPECT_DOUBLE_EQ(SecondsUntil(1000, 2500), 0);
  // INT64_MIN to INT64_MAX spans 2^64 - 1 ms, more than int64 holds, yet it comes out as
  // 18446744073709551.615 s.
  EXPECT_DOUBLE_EQ(SecondsUntil(INT64_MAX, INT64_MIN), 18446744073709551.615);
  EXPECT_DOUBLE_EQ(SecondsUntil(INT64_MIN, INT64_MAX), 0);
}

namespace {

// Whether a point lies in r (edges included) at least margin inside.
bool PointInside(const ArmPoint& p, const Rect& r, double margin) {
  // The margin shrinks r on all four sides before the edge-inclusive test.
  return p.x >= r.x + margin && p.x <= r.x + r.w - margin && p.y >= r.y + margin &&
         p.y <= r.y + r.h - margin;
}

// Positions are set by index: the sample's shoulder, elbow and wrist are servos 1, 2 and 3, as
// FindArmServos shows above.
void SetArm(CellSnapshot& s, int32_t shoulder, int32_t elbow, int32_t wrist) {
  s.servos[1].position = shoulder;
  s.servos[2].position = elbow;
  s.servos[3].position = wrist;
}

}  // namespace

// Poses that reach down, back and out of the panel: whatever the servos say,
// the drawing stays above the floor and inside the arm's own area, with room
// for its strokes. The upright pose is drawn as it is.
TEST(ArmSideView, NeverBelowTheFloorNorOutOfItsArea) {
  struct Pose {
    const char* what;
    int32_t shoulder, elbow, wrist;
  } poses[] = {
      {"upright", 0, 0, 0},
      {"the shipped home", 0, 90, 0},
      {"reaching down in front", 90, 150, 90},
      {"folded back over the base", -90, -150, -90},
      {"lying forward", 90, 0, 0},
      {"lying backward", -90, 0, 0},
      {"upside down", 180, 0, 0},
      {"out of any servo's range", 360, -360, 360},
      {"past one turn", INT32_MAX, INT32_MIN, INT32_MAX},
  };
  // The drawing area must lie within the arm panel, below its title, with 4 pixels left under it
  // for the floor line.
  Rect area = ArmSideArea();
  const Rect& panel = ViewLayout::kArm;
  EXPECT_GE(area.x, panel.x);
  EXPECT_LE(area.x + area.w, panel.x + panel.w);
  EXPECT_GE(area.y, panel.y + ViewLayout::kTitleHeight);
  EXPECT_LE(area.y + area.h + 4, panel.y + panel.h) << "the floor line lies in the panel";
  for (const Pose& pose : poses) {
    SCOPED_TRACE(pose.what);
    CellSnapshot s = SampleSnapshot();
    SetArm(s, pose.shoulder, pose.elbow, pose.wrist);
    ArmSide side = ArmSideView(s);
    for (const ArmPoint& j : side.joints) {
      // Joints keep half the stroke width from every edge so the thick links are not clipped; jaw
      // points keep 1 pixel and the held part 7.
      EXPECT_TRUE(PointInside(j, area, kArmStroke / 2.0)) << j.x << "," << j.y;
    }
    for (const auto& jaw : side.jaws) {
      for (const ArmPoint& p : jaw) EXPECT_TRUE(PointInside(p, area, 1)) << p.x << "," << p.y;
    }
    EXPECT_TRUE(PointInside(side.held, area, 7)) << side.held.x << "," << side.held.y;
    // reach stays a fraction between 0 and 1 for any pose, including ones past a full turn.
    EXPECT_GE(side.reach, 0);
    EXPECT_LE(side.reach, 1);
  }
  // Upright: the links stand straight up from the shoulder at their lengths.
  CellSnapshot s = SampleSnapshot();
  SetArm(s, 0, 0, 0);
  ArmSide up = ArmSideView(s);
  // Screen y grows downward, so the upper joint has the smaller y: the first link is 90 long, the
  // second 80.
  EXPECT_DOUBLE_EQ(up.joints[1].x, up.joints[0].x);
  EXPECT_DOUBLE_EQ(up.joints[0].y - up.joints[1].y, 90);
  EXPECT_DOUBLE_EQ(up.joints[1].y - up.joints[2].y, 80);
  EXPECT_NEAR(up.reach, 0, 1e-9);
  SetArm(s, 90, 0, 0);
  // reach is 0 when the arm stands upright and 1 when it lies forward at full length.
  EXPECT_NEAR(ArmSideView(s).reach, 1, 1e-9) << "lying forward reaches as far as the arm is long";
}

TEST(CellStateText, SaysWhenThePanelHasStoppedCalling) {
  struct Case {
    int32_t configured, running, paused;
    double quietMs;
    const char* text;
  } cases[] = {
      {1, 1, 0, -1, "running"},
      {1, 1, 1, 0, "paused"},
      {1, 0, 0, kQuietAfterMs - 1, "idle"},
      {1, 1, 0, kQuietAfterMs, "no calls from the panel since 14:03:12"},
      {1, 0, 0, 3.6e6, "no calls from the panel since 14:03:12"},
      {0, 0, 0, 3.6e6, "idle"},  // nothing loaded: nothing stands still
  };
  // Once a configuration is loaded, quiet for kQuietAfterMs or longer reads as no calls since the
  // given time text, overriding running and idle; paused wins over running.
  for (const Case& c : cases) {
    CellSnapshot s = SampleSnapshot();
    s.configured = c.configured;
    s.running = c.running;
    s.paused = c.paused;
    char text[64];
    CellStateText(s, c.quietMs, "14:03:12", text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.quietMs;
  }
  char small[8];
  // An 8-byte buffer keeps seven characters: "no call".
  CellStateText(SampleSnapshot(), 1e9, "14:03:12", small, sizeof small);
  EXPECT_STREQ(small, "no call");
}

// While the Ei is down, the view names the panel's prompt by where the
// panel waits; nothing while the Ei responds or before the panel has read a
// switch or started a macro.
TEST(EiPromptText, NamesThePromptByWhereThePanelWaits) {
  struct Case {
    int32_t configured, eiPresent, eiResponding, hostSwitch, hostPollsMacro;
    const char* first;
    const char* second;
  } cases[] = {
      {1, 1, 0, 3, 0, "prompt: switch 3's reading", "Cancel gives up switch 3"},
      {1, 1, 0, 7, 0, "prompt: switch 7's reading", "Cancel gives up switch 7"},
      {1, 1, 0, 0, 1, "prompt: the sort cycle's", "Cancel ends the cycle"},
      {1, 1, 1, 3, 0, "", ""},  // the Ei responds: no prompt
      {1, 1, 1, 0, 1, "", ""},
      {1, 1, 0, 0, 0, "", ""},  // nothing called yet
      {1, 1, 0, 9, 0, "", ""},  // no such switch
      {1, 0, 0, 3, 0, "", ""},  // no Ei
      {0, 1, 0, 0, 1, "", ""},  // nothing loaded
  };
  for (const Case& c : cases) {
    CellSnapshot s = SampleSnapshot();
    s.configured = c.configured;
    s.eiPresent = c.eiPresent;
    s.eiResponding = c.eiResponding;
    s.hostSwitch = c.hostSwitch;
    s.hostPollsMacro = c.hostPollsMacro;
    // Prefilling with "x" shows whether both texts are cleared when there is no prompt.
    char first[64] = "x", second[64] = "x";
    const bool shown = EiPromptText(s, first, second, sizeof first);
    SCOPED_TRACE(c.first);
    // The return value is true exactly when a prompt is shown.
    EXPECT_EQ(shown, c.first[0] != '\0');
    EXPECT_STREQ(first, c.first);
    EXPECT_STREQ(second, c.second);
  }
  // Bounded by the buffers given.
  CellSnapshot s = SampleSnapshot();
  s.configured = s.eiPresent = 1;
  s.eiResponding = 0;
  s.hostPollsMacro = 1;
  char first[8], second[8];
  // sizeof first is passed for both buffers, so they must be the same size; each keeps seven
  // characters.
  EXPECT_TRUE(EiPromptText(s, first, second, sizeof first));
  EXPECT_STREQ(first, "prompt:");
  EXPECT_STREQ(second, "Cancel ");
}

// The panel centred on the screen, as it places itself, at the sizes the
// view must share a screen with it; and panels elsewhere.
TEST(PlaceBeside, NeverCoversTheWindowAndStaysOnTheScreen) {
  const int w = ViewLayout::kWidth, h = ViewLayout::kHeight, gap = 8;
  // Places a pw x ph panel at the screen's centre; the integer division puts any odd pixel to the
  // right or below.
  const auto centred = [](const Rect& screen, int pw, int ph) {
    return Rect{screen.x + (screen.w - pw) / 2, screen.y + (screen.h - ph) / 2, pw, ph};
  };
  struct Case {
    const char* what;
    Rect screen, avoid;
    char side;   // where the view goes: r, l, b, a
    bool whole;  // at its own size
  } cases[] = {
      {"1024x768, panel centred",
       {0, 0, 1024, 768},
       centred({0, 0, 1024, 768}, 562, 208),
       'b',
       false},
      {"1280x1024, panel centred",
       {0, 0, 1280, 1024},
       centred({0, 0, 1280, 1024}, 562, 208),
       'b',
       false},
      {"2560x1440, panel centred",
       {0, 0, 2560, 1440},
       centred({0, 0, 2560, 1440}, 562, 208),
       'r',
       true},
      {"panel at the right edge", {0, 0, 1920, 1080}, {1300, 100, 562, 208}, 'l', true},
      {"work area below a top bar",
       {0, 28, 1280, 996},
       centred({0, 28, 1280, 996}, 562, 208),
       'b',
       false},
      {"second monitor, panel at its top left",
       {1920, 0, 1280, 1024},
       {1920 + 20, 20, 562, 208},
       'b',
       true},
      {"panel at the bottom", {0, 0, 1024, 768}, {231, 540, 562, 208}, 'a', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rect v = PlaceBeside(c.screen, c.avoid, w, h, gap);
    ASSERT_GT(v.w, 0);
    EXPECT_GE(v.x, c.screen.x);
    EXPECT_GE(v.y, c.screen.y);
    EXPECT_LE(v.x + v.w, c.screen.x + c.screen.w);
    EXPECT_LE(v.y + v.h, c.screen.y + c.screen.h);
    // The view must keep at least gap pixels from the panel along one axis or the other.
    bool clear = v.x + v.w + gap <= c.avoid.x || c.avoid.x + c.avoid.w + gap <= v.x ||
                 v.y + v.h + gap <= c.avoid.y || c.avoid.y + c.avoid.h + gap <= v.y;
    EXPECT_TRUE(clear) << v.x << "," << v.y << " " << v.w << "x" << v.h;
    EXPECT_LE(v.w, w);
    // Any shrinking keeps the layout's aspect ratio to within 1%.
    EXPECT_NEAR(static_cast<double>(v.w) / v.h, static_cast<double>(w) / h, 0.01);
    EXPECT_EQ(v.w == w && v.h == h, c.whole);
    // The side is taken in the order right, left, below, above, matching the letters in the rows.
    char side = v.x >= c.avoid.x + c.avoid.w   ? 'r'
                : v.x + v.w <= c.avoid.x       ? 'l'
                : v.y >= c.avoid.y + c.avoid.h ? 'b'
                                               : 'a';
    EXPECT_EQ(side, c.side);
    // Shrunk only as far as the room on that side makes it.
    if (!c.whole && (side == 'a' || side == 'b')) {
      int room = side == 'b' ? c.screen.y + c.screen.h - (c.avoid.y + c.avoid.h) - gap
                             : c.avoid.y - c.screen.y - gap;
      // Shrunk to fit above or below, the height fills the room on that side to within one pixel
      // lost to keeping the aspect.
      EXPECT_GE(v.h, room - 1);
    }
  }
  // No room on any side: nothing to place.
  EXPECT_EQ(PlaceBeside({0, 0, 600, 300}, {0, 0, 600, 300}, w, h, gap).w, 0);
}

TEST(ShrinkRgb, EachPixelIsTheMeanOfTheBlockItCovers) {
  // 4x2 source: a white column on black, and a red right half.
  const unsigned char src[4 * 2 * 3] = {
      255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0,  //
      255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0,
  };
  unsigned char dst[2 * 1 * 3] = {};
  // Each output pixel averages a 2x2 block: the left one is two white and two black pixels, mean
  // 127.5 shown as 128, so halves round up.
  ShrinkRgb(src, 4, 2, dst, 2, 1);
  const unsigned char expected[] = {128, 128, 128, 255, 0, 0};
  EXPECT_EQ(std::memcmp(dst, expected, sizeof dst), 0)
      << int(dst[0]) << " " << int(dst[1]) << " " << int(dst[2]) << " " << int(dst[3]);
  // The same size copies; a size larger than the source writes nothing.
  unsigned char same[sizeof src] = {};
  ShrinkRgb(src, 4, 2, same, 4, 2);
  EXPECT_EQ(std::memcmp(same, src, sizeof src), 0);
  unsigned char untouched[3] = {7, 7, 7};
  // A destination wider than the source leaves the buffer as it was.
  ShrinkRgb(src, 4, 2, untouched, 8, 1);
  EXPECT_EQ(untouched[0], 7);
  // The layout shrunk by an awkward factor: every block non-empty, a flat
  // picture stays flat.
  const int sw = ViewLayout::kWidth, sh = ViewLayout::kHeight, dw = 417, dh = 272;
  std::vector<unsigned char> flat(static_cast<size_t>(sw) * sh * 3, 0x5A);
  std::vector<unsigned char> small(static_cast<size_t>(dw) * dh * 3, 0);
  ShrinkRgb(flat.data(), sw, sh, small.data(), dw, dh);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char c) { return c == 0x5A; }));
}
