// The world model on its own: statement timing, cell actions and faults,
// pallet replacement, part conservation, seeded sequences, Ei outages.
#include "cellsim/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cellsim/world_access.h"

using namespace cellsim;

namespace {

// Base configuration of every fixture: the Ei scans every 20 ms; servo a moves 100 units per
// second and b 50, both within -100..100 from home 0; grip and lamp are aux outputs, grip being
// set by a pick and cleared by a place (aux[0]); a pick or place lasts action_ms, and a statement
// without motion lasts step_ms, so "aux lamp on" takes 20 ms.
const char kBase[] =
    "[ei]\nscan_ms = 20\n"
    "[robot]\n"
    "servo = a min -100 max 100 home 0 speed 100\n"
    "servo = b min -100 max 100 home 0 speed 50\n"
    "aux = grip\naux = lamp\ngripper_aux = 1\n"
    "action_ms = 300\nstep_ms = 20\n";

// [cell] keys that a case does not set itself.
const char* const kCellDefaults[] = {"buffer_capacity = 2",  "pallet1_capacity = 2",
                                     "pallet2_capacity = 2", "pallet3_capacity = 2",
                                     "arrival_ms = 1000",    "replace_ms = 5000"};

// Macros shared by the cases: t1..t3 take the present part to pallet K,
// tb puts it into the buffer, bK takes a kind-K part from the buffer to K.
const char kScript[] =
    "macro t1\n pick conveyor\n place pallet 1\nend\n"
    "macro t2\n pick conveyor\n place pallet 2\nend\n"
    "macro t3\n pick conveyor\n place pallet 3\nend\n"
    "macro tb\n pick conveyor\n place buffer\nend\n"
    "macro b1\n pick buffer 1\n place pallet 1\nend\n"
    "macro b2\n pick buffer 2\n place pallet 2\nend\n"
    "macro b3\n pick buffer 3\n place pallet 3\nend\n"
    "macro pick\n pick conveyor\nend\n"
    "macro place1\n place pallet 1\nend\n"
    "macro placeb\n place buffer\nend\n"
    "macro pickb2\n pick buffer 2\nend\n";

// Builds a world from kBase, a [cell] section and optional extra sections, loads it and assigns a
// script; all fixture times are milliseconds since the load.
struct WorldFixture {
  World w;

  explicit WorldFixture(const std::string& cell, const std::string& script = kScript,
                        const std::string& sections = "") {
    // A default is added only when the case does not set its key. The key is the text before the
    // first space, so "replace_ms = 700" in the case keeps out "replace_ms = 5000". A case must
    // write its keys as "key =" with one space for the match to hold.
    std::string text = std::string(kBase) + "[cell]\n" + cell;
    for (const char* d : kCellDefaults) {
      std::string key = std::string(d).substr(0, std::string(d).find(' '));
      if (cell.find(key + " =") == std::string::npos) text += std::string(d) + "\n";
    }
    text += sections;
    Config c;
    ParseError err;
    // EXPECT rather than ASSERT: a parse error is reported and the constructor carries on.
    EXPECT_TRUE(ParseConfig(text, c, err)) << err.line << ": " << err.message;
    w.Load(c, 1000000);  // an arbitrary absolute origin
    Script s;
    // Parsed against the configuration the world now holds, which is why this follows the Load.
    EXPECT_TRUE(ParseScript(script, w.State().config, s, err)) << err.line << ": " << err.message;
    // This name is what fault texts cite, as "test.klv line ..." in the fault cases.
    s.name = "test.klv";
    w.AssignScript(std::move(s));
  }

  // T and At work relative to State().start, so tests never see the absolute origin; At takes an
  // offset from the load, not from now.
  int64_t T() const { return w.State().now - w.State().start; }
  void At(int64_t ms) { w.AdvanceTo(w.State().start + ms); }

  // Runs a macro to its end; the time it took.
  int64_t Run(const char* macro) {
    // Steps one millisecond at a time until the macro stops, so the length returned is exact to
    // the millisecond; the cap of a million milliseconds turns a macro that never ends into a
    // failed expectation instead of a hang.
    int64_t begin = T();
    EXPECT_EQ(w.StartMacro(macro), StartResult::Ok) << macro;
    while (w.State().running && T() - begin < 1000000) At(T() + 1);
    EXPECT_FALSE(w.State().running) << macro << " did not end";
    return T() - begin;
  }

  // Steps of 10 ms, so an arrival can be seen up to 9 ms late; the first arrival, at 1000 from a
  // wait begun at 0, lands on a step. A failed ASSERT returns from this helper only.
  void WaitForPart() {
    int64_t begin = T();
    while (w.State().conveyorPart == 0 && T() - begin < 1000000) At(T() + 10);
    ASSERT_NE(w.State().conveyorPart, 0) << "no part came";
  }

  // Zeroed first, so any bytes Fill leaves alone are zero rather than whatever the stack held.
  CellSnapshot Snap() const {
    CellSnapshot s;
    std::memset(&s, 0, sizeof s);
    w.Fill(s);
    return s;
  }
};

// Each part is counted once wherever it sits: the belt and the gripper hold at most one (a
// non-zero kind counts as 1), then the buffer, the pallets and both shipped tallies; the total
// must equal partsDelivered at every step.
int32_t PartsAccountedFor(const CellSnapshot& s) {
  int32_t n = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
              s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) n += p.count;
  return n;
}

}  // namespace

TEST(WorldTiming, MacroDurationFollowsFromDistanceAndSpeed) {
  WorldFixture f("",
                 "macro m\n"
                 "  move a 50\n"           // 50 at 100/s: 500
                 "  move a -50 b 25\n"     // a 100 at 100/s: 1000; b 25 at 50/s: 500
                 "  wait 250\n"            // 250
                 "  aux lamp on\n"         // step: 20
                 "  move b 75 speed 25\n"  // 50 at 25/s: 2000
                 "  move b 75\n"           // goes nowhere: step 20
                 "end\n");
  ASSERT_EQ(f.w.StartMacro("m"), StartResult::Ok);
  // 250 ms into the 500 ms first move, a has covered half of 50.
  f.At(250);
  EXPECT_EQ(f.w.ServoPosition(0), 25) << "halfway through the first move";
  f.At(3789);
  EXPECT_TRUE(f.w.State().running);
  EXPECT_EQ(f.w.CurrentLine(), 7);
  f.At(3790);
  EXPECT_FALSE(f.w.State().running);
  EXPECT_EQ(f.w.ServoPosition(0), -50);
  EXPECT_EQ(f.w.ServoPosition(1), 75);
  EXPECT_EQ(f.w.State().aux[1], 1);
}

TEST(WorldSnapshot, AMoveIsPublishedWithItsStartAndTimesAlsoWhileHeld) {
  WorldFixture f("",
                 "macro m\n"
                 "  move a 50\n"        // 0 -> 50 at 100/s: 0 .. 500
                 "  move a -50 b 25\n"  // one statement of 1000: both servos over it
                 "end\n");
  // Before any macro the start positions equal the positions and both move times are 0.
  CellSnapshot idle = f.Snap();
  EXPECT_EQ(idle.timeRunning, 1);
  EXPECT_EQ(idle.timeScale, 1.0);
  EXPECT_EQ(idle.servos[0].startPosition, 0);
  EXPECT_EQ(idle.servos[0].moveStartMs, 0);
  EXPECT_EQ(idle.servos[0].moveEndMs, 0);

  ASSERT_EQ(f.w.StartMacro("m"), StartResult::Ok);
  // At 250 a reports its whole move, 0..500, with its start point; b, not moving, reports a move
  // from and to its own position that starts and ends now.
  f.At(250);
  CellSnapshot s = f.Snap();
  const CellServo& a = s.servos[0];
  EXPECT_EQ(a.position, 25);
  EXPECT_EQ(a.startPosition, 0);
  EXPECT_EQ(a.target, 50);
  EXPECT_EQ(a.moveStartMs, 0);
  EXPECT_EQ(a.moveEndMs, 500);
  const CellServo& b = s.servos[1];
  EXPECT_EQ(b.startPosition, b.position) << "b is not in this move";
  EXPECT_EQ(b.moveStartMs, 250);
  EXPECT_EQ(b.moveEndMs, 250);

  // Held: the times are those of resuming now, and time does not run.
  struct Hold {
    const char* what;
    void (*on)(World&);
    void (*off)(World&);
  } holds[] = {
      {"pause", [](World& w) { w.SetPaused(true); }, [](World& w) { w.SetPaused(false); }},
      {"servo power off", [](World& w) { w.SetServoPower(false); },
       [](World& w) { w.SetServoPower(true); }},
      {"Ei down", [](World& w) { w.SetEiEnabled(false); }, [](World& w) { w.SetEiEnabled(true); }},
  };
  // Each hold lasts 100 ms and shifts the pending move by that much: after the pause the move runs
  // 100..600, after all three 300..800, with a frozen at 25.
  int64_t shift = 0;
  for (const Hold& h : holds) {
    h.on(f.w);
    f.At(f.T() + 100);
    shift += 100;
    s = f.Snap();
    EXPECT_EQ(s.timeRunning, 0) << h.what;
    EXPECT_EQ(s.servos[0].position, 25) << h.what;
    EXPECT_EQ(s.servos[0].moveStartMs, shift) << h.what;
    EXPECT_EQ(s.servos[0].moveEndMs, 500 + shift) << h.what;
    h.off(f.w);
    EXPECT_EQ(f.Snap().timeRunning, 1) << h.what;
  }

  // Resumed: the move ends late by the time it was held; then the second
  // statement moves both servos over its whole duration.
  f.At(500 + shift - 1);
  // At 799, one millisecond before the move ends, the interpolated 49.9 shows as 49.
  EXPECT_EQ(f.Snap().servos[0].position, 49);
  // 400 ms into the 1000 ms statement: a goes 50 to -50, so 50 - 100 * 0.4 = 10; b goes 0 to 25
  // over the whole 1000 ms rather than its own 500, so 25 * 0.4 = 10.
  f.At(500 + shift + 400);
  s = f.Snap();
  EXPECT_EQ(s.servos[0].startPosition, 50);
  EXPECT_EQ(s.servos[0].target, -50);
  EXPECT_EQ(s.servos[1].startPosition, 0);
  EXPECT_EQ(s.servos[1].target, 25);
  for (const CellServo& v : {s.servos[0], s.servos[1]}) {
    EXPECT_EQ(v.moveStartMs, 500 + shift) << v.name;
    EXPECT_EQ(v.moveEndMs, 1500 + shift) << v.name;
  }
  EXPECT_EQ(s.servos[0].position, 10);
  EXPECT_EQ(s.servos[1].position, 10);

  // 50 ms after the end nothing runs, and an idle servo reports a zero-length move at the current
  // time.
  f.At(1500 + shift + 50);
  s = f.Snap();
  EXPECT_EQ(s.running, 0);
  for (const CellServo& v : {s.servos[0], s.servos[1]}) {
    EXPECT_EQ(v.startPosition, v.position) << v.name;
    EXPECT_EQ(v.target, v.position) << v.name;
    EXPECT_EQ(v.moveStartMs, s.timeMs) << v.name;
    EXPECT_EQ(v.moveEndMs, s.timeMs) << v.name;
  }
}

TEST(WorldTiming, CallsRunTheCalleeAndNestingIsBounded) {
  WorldFixture f("",
                 "macro inner\n  wait 100\nend\n"
                 "macro outer\n  call inner\n  call inner\nend\n"
                 "macro loop\n  call loop\nend\n");
  // Each "call inner" takes a step of 20 before inner's 100 ms wait: 2 * 120 = 240.
  EXPECT_EQ(f.Run("outer"), 2 * (20 + 100));
  // The self-call recurses until the nesting limit latches a fault.
  f.Run("loop");
  EXPECT_TRUE(f.w.State().faultLatched);
  EXPECT_NE(f.w.State().faultText.find("deeper than 16"), std::string::npos)
      << f.w.State().faultText;
}

TEST(WorldTiming, ASyntaxErrorRunsTheStatementsBeforeItAndStops) {
  WorldFixture f("", "macro m\n  move a 10\n  jump\n  move a 90\nend\nmacro ok\n wait 1\nend\n");
  // "move a 10" at 100 per second takes 100 ms; "jump" is no statement, so the run stops there and
  // "move a 90" never runs.
  EXPECT_EQ(f.Run("m"), 100);
  EXPECT_TRUE(f.w.State().syntaxError);
  EXPECT_EQ(f.w.ServoPosition(0), 10);
  EXPECT_EQ(f.w.State().syntax.name, "m");
  EXPECT_EQ(f.w.State().syntax.token, "jump");
  // Row and column are 1-based: "jump" is on row 3 after two spaces.
  EXPECT_EQ(f.w.State().syntax.row, 3);
  EXPECT_EQ(f.w.State().syntax.col, 3);
  f.Run("ok");
  EXPECT_FALSE(f.w.State().syntaxError) << "a macro's start clears the flag";
}

TEST(WorldActions, EveryActionMovesThePartItSays) {
  WorldFixture f("parts = 2 3\n");
  f.WaitForPart();
  EXPECT_EQ(f.T(), 1000) << "the first part comes arrival_ms after the load";
  EXPECT_EQ(f.w.State().conveyorPart, 2);
  // A pick lasts action_ms, 300.
  EXPECT_EQ(f.Run("pick"), 300);
  EXPECT_EQ(f.w.State().gripper, 2);
  EXPECT_EQ(f.w.State().conveyorPart, 0);
  EXPECT_EQ(f.w.State().aux[0], 1) << "a pick sets the gripper output";
  f.Run("placeb");
  EXPECT_EQ(f.w.State().gripper, 0);
  EXPECT_EQ(f.w.State().aux[0], 0) << "a place clears it";
  ASSERT_EQ(f.w.State().buffer.size(), 1u);
  EXPECT_EQ(f.w.State().buffer[0], 2);
  f.Run("b2");
  EXPECT_TRUE(f.w.State().buffer.empty());
  ASSERT_EQ(f.w.State().pallets[1].parts.size(), 1u);
  EXPECT_EQ(f.w.State().pallets[1].parts[0], 2);
  f.WaitForPart();
  EXPECT_EQ(f.w.State().conveyorPart, 3);
  EXPECT_EQ(f.T(), 1000 + 300 + 1000) << "the next part comes arrival_ms after the pick ended";
  f.Run("t3");
  f.At(f.T() + 100000);
  EXPECT_EQ(f.w.State().conveyorPart, 0) << "no part after the last one";
  // issued counts the parts put on the belt: both of the list and no more.
  EXPECT_EQ(f.w.State().issued, 2);
}

// One impossible action: the macros that prepare it, the macro that fails, a phrase its fault text
// must contain and whether the gripper holds a part afterwards.
struct FaultCase {
  const char* name;
  const char* parts;
  std::vector<const char*> before;  // macros run first, successfully
  const char* failing;
  const char* problem;
  int gripper;  // what the gripper holds afterwards
};

TEST(WorldActions, EveryImpossibleActionIsALatchedFaultThatChangesNothing) {
  const FaultCase cases[] = {
      {"pick with no part", "1", {}, "pick", "with no part there", 0},
      {"pick with full gripper", "1 1", {"pick"}, "pick", "already in the gripper", 1},
      {"pick from buffer, full gripper",
       "2 1",
       {"tb", "pick"},
       "pickb2",
       "already in the gripper",
       1},
      {"pick from buffer, no such kind", "1", {"tb"}, "pickb2", "no part for pallet 2", 0},
      {"place on pallet, empty gripper", "1", {}, "place1", "empty gripper", 0},
      {"place into buffer, empty gripper", "1", {}, "placeb", "empty gripper", 0},
      {"place on a full pallet", "1 1 1", {"t1", "t1", "pick"}, "place1", "which is full", 1},
      {"place into a full buffer", "1 1 1", {"tb", "tb", "pick"}, "placeb", "which is full", 1},
  };
  for (const FaultCase& fc : cases) {
    WorldFixture f(std::string("parts = ") + fc.parts + "\n");
    for (const char* m : fc.before) {
      // Macros that pick from the belt (the t macros, tb and pick) first wait for a part; pickb2
      // contains "pick" but takes from the buffer, and the b macros do not start with 't', so
      // neither waits.
      if (std::strcmp(m, "pickb2") != 0 && (std::strstr(m, "pick") || m[0] == 't')) f.WaitForPart();
      f.Run(m);
      ASSERT_FALSE(f.w.State().faultLatched)
          << fc.name << ": " << m << ": " << f.w.State().faultText;
    }
    // A pick meant to fail on a full gripper needs a part on the belt, or it would fail for the
    // missing part; "pick with no part" runs at load time, before the first arrival at 1000.
    if (std::strcmp(fc.failing, "pick") == 0 && fc.gripper == 1) f.WaitForPart();
    // Snapshots around the failing macro show that a latched fault leaves the gripper, buffer,
    // pallet 1 and belt as they were.
    CellSnapshot before = f.Snap();
    f.Run(fc.failing);
    CellSnapshot after = f.Snap();
    EXPECT_TRUE(f.w.State().faultLatched) << fc.name;
    EXPECT_NE(f.w.State().faultText.find(fc.problem), std::string::npos)
        << fc.name << ": " << f.w.State().faultText;
    // The fault text names the macro and the script file with its line.
    EXPECT_NE(f.w.State().faultText.find(std::string("macro ") + fc.failing), std::string::npos)
        << f.w.State().faultText;
    EXPECT_NE(f.w.State().faultText.find("test.klv line "), std::string::npos)
        << f.w.State().faultText;
    EXPECT_EQ(after.gripperPart != 0, fc.gripper != 0) << fc.name;
    EXPECT_EQ(after.gripperPart, before.gripperPart) << fc.name;
    EXPECT_EQ(after.bufferCount, before.bufferCount) << fc.name;
    EXPECT_EQ(after.pallets[0].count, before.pallets[0].count) << fc.name;
    EXPECT_EQ(after.conveyorPart, before.conveyorPart) << fc.name;
    EXPECT_FALSE(f.w.State().running);
  }
}

TEST(WorldCell, AFullPalletIsReplacedAfterItsTimeAndShipsItsParts) {
  WorldFixture f("parts = 1 2 3\n");
  f.WaitForPart();
  f.Run("t1");
  f.WaitForPart();
  f.Run("t1");  // a part for pallet 2 on pallet 1: misplaced
  // Pallet capacity is 2, so the second place fills pallet 1 and its wait for replacement starts
  // now.
  int64_t full = f.T();
  EXPECT_TRUE(f.w.State().pallets[0].awaiting);
  CellSnapshot s = f.Snap();
  EXPECT_EQ(s.pallets[0].misplaced, 1);
  // Replaced exactly replace_ms (5000) later and not a millisecond before; its kind-1 part ships
  // as correct and the kind-2 part as misplaced.
  f.At(full + 5000 - 1);
  EXPECT_TRUE(f.w.State().pallets[0].awaiting);
  f.At(full + 5000);
  EXPECT_FALSE(f.w.State().pallets[0].awaiting);
  EXPECT_TRUE(f.w.State().pallets[0].parts.empty());
  EXPECT_EQ(f.w.State().pallets[0].shippedCorrect, 1);
  EXPECT_EQ(f.w.State().pallets[0].shippedMisplaced, 1);
  EXPECT_EQ(f.w.State().palletsReplaced, 1);
}

TEST(WorldCell, PartsAreConservedAtEveryStep) {
  // Quick replacement and a buffer of 3 keep the 40 seeded parts moving through every holder.
  WorldFixture f("seed = 11\ncount = 40\nreplace_ms = 700\nbuffer_capacity = 3\n");
  const char* const macros[] = {"t1", "t2", "t3", "tb", "b1", "b2", "b3", "pick", "placeb"};
  int step = 0;
  for (int round = 0; round < 400 && f.w.State().issued < 40; ++round) {
    // (round * 7 + round / 3) % 9 gives a fixed scramble: t1, pick, b2, b1 for rounds 0 to 3. The
    // start's result is ignored.
    f.w.StartMacro(macros[(round * 7 + round / 3) % 9]);  // faults are fine here
    // Each round runs 40 steps of 37 ms (1480 ms) and checks conservation after each; the rounds
    // stop after 400 or once all 40 parts are issued.
    for (int i = 0; i < 40; ++i) {
      f.At(f.T() + 37);
      CellSnapshot s = f.Snap();
      ASSERT_EQ(PartsAccountedFor(s), s.partsDelivered) << "step " << step;
      ++step;
    }
  }
  EXPECT_GT(f.w.State().faultCount, 0) << "the mix of macros should have hit faults too";
  EXPECT_GT(f.w.State().palletsReplaced, 0);
}

namespace {

// The first n kinds the conveyor delivers, sorting each onto its pallet.
std::vector<int> Delivered(const std::string& cell, int n) {
  // Pallets of 64 replaced at once never block a place, and parts come every 10 ms; since these
  // keys are in the cell text, the fixture adds no defaults for them.
  WorldFixture f(
      "pallet1_capacity = 64\npallet2_capacity = 64\npallet3_capacity = 64\n"
      "replace_ms = 0\narrival_ms = 10\n" +
      cell);
  std::vector<int> kinds;
  while (static_cast<int>(kinds.size()) < n) {
    f.WaitForPart();
    kinds.push_back(f.w.State().conveyorPart);
    // Indexed by the kind on the belt, 1 to 3, so each part goes to its own pallet; index 0 is a
    // placeholder.
    const char* m[] = {"", "t1", "t2", "t3"};
    f.Run(m[f.w.State().conveyorPart]);
  }
  return kinds;
}

}  // namespace

TEST(WorldCell, ASeededSequenceRepeatsExactlyAndFollowsTheMix) {
  std::vector<int> a = Delivered("seed = 42\ncount = 150\n", 150);
  std::vector<int> b = Delivered("seed = 42\ncount = 150\n", 150);
  std::vector<int> c = Delivered("seed = 43\ncount = 150\n", 150);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int counts[4] = {};
  for (int k : a) counts[k]++;
  // A third of 150 is 50, so a bound of 25 per kind allows a wide spread yet catches a kind that
  // is missing or rare.
  for (int k = 1; k <= 3; ++k) EXPECT_GT(counts[k], 25) << "kind " << k;
  // Mix weights 0 1 0 give only kind 2; an explicit parts list is delivered as written, repeats
  // included.
  std::vector<int> only2 = Delivered("seed = 7\ncount = 20\nmix = 0 1 0\n", 20);
  EXPECT_EQ(only2, std::vector<int>(20, 2));
  EXPECT_EQ(Delivered("parts = 3 1 2 2\n", 4), (std::vector<int>{3, 1, 2, 2}));
}

TEST(WorldEi, ScansCountWhileUpAndStopWithMotionDuringAnOutage) {
  WorldFixture f("", "macro m\n  move a 100\nend\n",
                 "[faults]\nei_down = 200 500\n");  // 1000 ms move
  ASSERT_EQ(f.w.StartMacro("m"), StartResult::Ok);
  f.At(199);
  // Scans come every 20 ms; by 199 nine have counted.
  EXPECT_EQ(f.w.State().scanCount, 9);
  EXPECT_TRUE(f.w.EiUp(f.w.State().now));
  f.At(450);
  EXPECT_FALSE(f.w.EiUp(f.w.State().now));
  EXPECT_EQ(f.w.State().scanCount, 10) << "the scan at 200 is the last before the outage";
  int32_t held = f.w.ServoPosition(0);
  // At 200 a has covered 20 of 100 and stays there until 700.
  EXPECT_EQ(held, 20);
  f.At(699);
  EXPECT_EQ(f.w.ServoPosition(0), held) << "motion pauses while the Ei is down";
  EXPECT_EQ(f.w.State().scanCount, 10);
  f.At(1499);
  EXPECT_TRUE(f.w.State().running);
  f.At(1500);
  EXPECT_FALSE(f.w.State().running) << "the move resumes and ends 500 ms late";
  // The move resumes at 700 and ends at 1500; the 800 ms since then add 800 / 20 = 40 scans.
  EXPECT_EQ(f.w.State().scanCount, 10 + (1500 - 700) / 20);
}

TEST(WorldEi, SwitchesShowTheWorldAtTheLatestScanThroughTheWiring) {
  WorldFixture f("parts = 1 1 1\n", kScript,
                 "[switches]\nswitch1 = pallet1_full\nswitch5 = part_pallet1\nswitch7 = off\n");
  // switch5 (index 4) is wired to part_pallet1; the first part, kind 1, arrives at 1000, but
  // switches show only what the latest scan saw.
  f.At(1010);
  EXPECT_EQ(f.w.State().switches[4], 0)
      << "the part came at 1000, after the scan at 1000 had seen the belt";
  f.At(1020);
  EXPECT_EQ(f.w.State().switches[4], 1);
  EXPECT_EQ(f.w.State().switches[0], 0);
  f.Run("t1");
  f.WaitForPart();
  f.Run("t1");
  f.At(f.T() + 20);
  // Two t1 places fill pallet 1 (capacity 2); one more scan period lets switch1 show it.
  EXPECT_EQ(f.w.State().switches[0], 1) << "pallet 1 is full";
  EXPECT_EQ(f.w.State().switches[6], 0) << "a switch wired to nothing stays off";
  int64_t scans = f.w.State().scanCount;
  f.w.SetEiEnabled(false);
  f.At(f.T() + 500);
  EXPECT_EQ(f.w.State().scanCount, scans) << "a disabled Ei does not scan";
}

TEST(WorldState, LoadAndClearResetWhatTheHostSetAndMoveTheCountersOnWithoutOverflow) {
  WorldFixture f("parts = 1 2\n");
  World& w = f.w;
  Config c = w.State().config;
  // What the host set on top of the configuration, and counters at the top
  // of their range after a long run.
  w.SetEiTimeout(5);
  w.SetEiMonitor(true);
  w.AssignServo(0, 9);
  w.AssignAux(1, 0);
  w.SetRobotName("renamed");  // the configuration is modified
  // Counters at INT32_MAX, so the next increment of each is expected to wrap to INT32_MIN.
  WorldAccess::Counters(w).configName = INT32_MAX;
  WorldAccess::Counters(w).loads = INT32_MAX;
  WorldAccess::ModHardware(w) = INT32_MAX;
  w.AddOutage(w.State().now, 10);  // changes the hardware state: one more
  EXPECT_EQ(w.State().modHardware, INT32_MIN) << "wraps, defined";

  // Loading again resets all the host set on top of the configuration: the Ei timeout and monitor,
  // servo and aux channels (1 and 2 for these indices), the modified flag and modHardware.
  w.Load(c, "second.klc", w.State().now + 50);
  EXPECT_TRUE(w.State().configured);
  EXPECT_EQ(w.State().configName, "second.klc");
  EXPECT_EQ(w.State().eiTimeoutMs, c.eiTimeoutMs);
  EXPECT_EQ(w.State().eiMonitor, 0);
  EXPECT_EQ(w.State().servoChannel[0], 1);
  EXPECT_EQ(w.State().auxChannel[1], 2);
  EXPECT_FALSE(w.State().configModified);
  EXPECT_EQ(w.State().modHardware, 0);
  // The configName and loads counters advance by one across the load, from INT32_MAX to INT32_MIN.
  EXPECT_EQ(w.State().counters.configName, INT32_MIN) << "moved on across the load";
  EXPECT_EQ(w.State().counters.loads, INT32_MIN);
  int32_t robots = w.State().counters.robots;

  // A clear unloads the configuration and moves configName and robots on by one, but not loads.
  w.Clear();
  EXPECT_FALSE(w.State().configured);
  EXPECT_TRUE(w.State().configName.empty());
  EXPECT_EQ(w.State().counters.configName, INT32_MIN + 1);
  EXPECT_EQ(w.State().counters.robots, robots + 1);
  EXPECT_EQ(w.State().counters.loads, INT32_MIN) << "a clear is no load";
}

// The snapshot's files: the paths the world was given, a path too long for
// its field kept by its end after "..." (never from inside a UTF-8
// character); the script's file goes with the script at a reload, and a
// script given as text has none.
TEST(WorldSnapshot, NamesTheFilesReadAndKeepsTheEndOfAPathTooLong) {
  WorldFixture f("parts = 1 2\n");
  World& w = f.w;
  const Config c = w.State().config;
  const std::string name = "/config_6an.klc";
  // "é" in UTF-8 (two bytes) wherever the cut falls: at its first byte or
  // its second.
  for (size_t pad : {size_t{0}, size_t{1}}) {
    // "/" and then two-byte characters, cut to CELLSIM_PATH_SIZE + 40 + pad bytes and followed by
    // the file name; a pad of 0 or 1 moves where the front cut of the shown tail falls within a
    // character.
    std::string longPath = "/";
    while (longPath.size() < CELLSIM_PATH_SIZE + 40 + pad) longPath += "\xC3\xA9";
    longPath.resize(CELLSIM_PATH_SIZE + 40 + pad);
    longPath += name;
    w.Load(c, "config_6an.klc", longPath, w.State().now);
    CellSnapshot s = f.Snap();
    const std::string shown(s.configFile);
    // The shown text starts with "...", its next byte is no UTF-8 continuation byte (10xxxxxx),
    // and it fills the field to within one byte: one byte may be dropped so as not to start inside
    // a character.
    EXPECT_EQ(shown.rfind("...", 0), 0u);
    EXPECT_NE(static_cast<unsigned char>(shown[3]) & 0xC0, 0x80u) << "cut inside a character";
    EXPECT_LE(shown.size(), sizeof s.configFile - 1);
    EXPECT_GE(shown.size(), sizeof s.configFile - 2);
    // What follows "..." is exactly the end of the full path.
    EXPECT_EQ(longPath.substr(longPath.size() - (shown.size() - 3)), shown.substr(3));
  }

  // A load drops the script, so scriptFile stays empty until a script is assigned.
  w.Load(c, "cell.klc", "/cells/cell.klc", w.State().now);
  EXPECT_STREQ(f.Snap().configFile, "/cells/cell.klc");
  EXPECT_STREQ(f.Snap().scriptFile, "") << "no script after a load";
  Script script;
  ParseError err;
  ASSERT_TRUE(ParseScript(kScript, c, script, err)) << err.message;
  script.name = "run.klv";
  script.file = "/cells/run.klv";
  w.AssignScript(script);
  EXPECT_STREQ(f.Snap().scriptFile, "/cells/run.klv");
  script.name = "(text)";
  script.file.clear();
  w.AssignScript(script);
  EXPECT_STREQ(f.Snap().scriptFile, "");
}

namespace {

// The parts of a seeded cell taken one after another to their pallets: the
// kinds in order and the time from each pick to the next arrival.
struct Arrivals {
  std::vector<int> kinds;
  std::vector<int64_t> intervals;
};

// A count of 1000 never runs out, and pallets of 64 replaced at once never block a place; steps of
// 1 ms make the pick's millisecond exact.
Arrivals TakeParts(const std::string& cell, int parts) {
  Arrivals a;
  WorldFixture f(cell +
                 "count = 1000\nreplace_ms = 0\npallet1_capacity = 64\npallet2_capacity = 64\n"
                 "pallet3_capacity = 64\n");
  for (int i = 0; i < parts; ++i) {
    while (f.w.State().conveyorPart == 0) f.At(f.T() + 1);
    const int kind = f.w.State().conveyorPart;
    a.kinds.push_back(kind);
    // 't' and the kind's digit: kind 2 gives "t2".
    const char macro[] = {'t', static_cast<char>('0' + kind), '\0'};
    EXPECT_EQ(f.w.StartMacro(macro), StartResult::Ok);
    while (f.w.State().gripper == 0) f.At(f.T() + 1);
    // Picked at this very millisecond: a part already back came at once.
    const int64_t next = f.Snap().nextArrivalMs;
    // nextArrivalMs is on the same scale as T(); with a part already on the belt the interval is
    // 0.
    a.intervals.push_back(f.w.State().conveyorPart != 0 ? 0 : next - f.T());
    while (f.w.State().running) f.At(f.T() + 1);
  }
  return a;
}

}  // namespace

TEST(WorldCell, ArrivalJitterDrawsEachIntervalInItsRangeAndLeavesThePartOrder) {
  // Without jitter every interval is exactly arrival_ms.
  const Arrivals fixed = TakeParts("seed = 11\narrival_ms = 1000\n", 150);
  for (int64_t i : fixed.intervals) EXPECT_EQ(i, 1000);

  // Each range is arrival_ms plus or minus arrival_jitter_ms; a jitter of 1000 reaches 0, where a
  // part comes in the pick's own millisecond.
  struct Case {
    const char* cell;
    int64_t lo, hi;
  } cases[] = {
      {"seed = 11\narrival_ms = 1000\narrival_jitter_ms = 300\n", 700, 1300},
      {"seed = 11\narrival_ms = 1000\narrival_jitter_ms = 1000\n", 0, 2000},
      {"seed = 11\narrival_ms = 1000\narrival_jitter_ms = 1\n", 999, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const Arrivals jittered = TakeParts(c.cell, 150);
    // The part mix has a stream of its own: the same parts in the same order.
    EXPECT_EQ(jittered.kinds, fixed.kinds);
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int64_t i : jittered.intervals) {
      lo = std::min(lo, i);
      hi = std::max(hi, i);
    }
    // Inside the range, and reaching near both of its ends (a tenth of it).
    EXPECT_GE(lo, c.lo);
    EXPECT_LE(hi, c.hi);
    // For 700..1300 the extremes must reach 760 or lower and 1240 or higher; for 999..1001 the
    // tenth rounds to 0, so both 999 and 1001 must occur.
    EXPECT_LE(lo, c.lo + (c.hi - c.lo) / 10);
    EXPECT_GE(hi, c.hi - (c.hi - c.lo) / 10);
    // The same seed draws the same intervals.
    EXPECT_EQ(TakeParts(c.cell, 150).intervals, jittered.intervals);
  }
  // Another seed draws other intervals.
  EXPECT_NE(TakeParts("seed = 12\narrival_ms = 1000\narrival_jitter_ms = 300\n", 150).intervals,
            TakeParts("seed = 11\narrival_ms = 1000\narrival_jitter_ms = 300\n", 150).intervals);
}

TEST(WorldTiming, AMacroWithAMeasuredDurationLastsItWhereverItsServosStand) {
  // m's own durations: 500 + 250 + 20 + 500 = 1270 ms from a at 0; n calls
  // it after a move of its own.
  const char script[] =
      "macro m\n  move a 50\n  wait 250\n  aux lamp on\n  move a 0\nend\n"
      "macro n\n  move b 50\n  call m\nend\n"
      "macro far\n  move a -100\nend\n";
  // A [timing] section, the macro the host starts and how long it must last; the last case shows
  // that m's measured time does not apply when n calls it: n's own move b 50 (1000 ms) + 20 for
  // the call + m's own 1270.
  struct Case {
    const char* timing;
    const char* macro;
    int64_t lasts;
  } cases[] = {
      {"", "m", 1270},
      {"[timing]\nm = 2400\n", "m", 2400},
      {"[timing]\nm = 600\n", "m", 600},
      {"[timing]\nm = 1\n", "m", 1},
      // A call's motion is part of the macro that the host started.
      {"[timing]\nn = 5000\n", "n", 5000},
      {"[timing]\nm = 5000\n", "n", 1000 + 20 + 1270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timing) + c.macro);
    WorldFixture f("", script, c.timing);
    EXPECT_EQ(f.Run(c.macro), c.lasts);
    // Shrunk or stretched, every run ends with a back at 0 and the lamp on.
    EXPECT_EQ(f.w.ServoPosition(0), 0);
    EXPECT_EQ(f.w.State().aux[1], 1);
  }
  // From another start m's own motion is longer (2270 ms from a at -100),
  // and it still lasts its measured time.
  WorldFixture moved("", script, "[timing]\nm = 2400\n");
  moved.Run("far");
  EXPECT_EQ(moved.Run("m"), 2400);
  WorldFixture unmeasured("", script);
  unmeasured.Run("far");
  // From -100 the first move covers 150 units: 1500 + 250 + 20 + 500 = 2270.
  EXPECT_EQ(unmeasured.Run("m"), 2270);
  // Halfway through a stretched move the servo is halfway.
  WorldFixture f("", script, "[timing]\nm = 2540\n");
  ASSERT_EQ(f.w.StartMacro("m"), StartResult::Ok);
  f.At(500);
  EXPECT_EQ(f.w.ServoPosition(0), 25);
}

TEST(WorldTiming, AMeasuredDeviationDrawsEachRunFromItsDistributionBySeed) {
  const char script[] = "macro m\n  move a 50\n  wait 250\n  move a 0\nend\n";
  // A fresh world with the given seed, and count 0 so no parts come, runs m n times back to back
  // and returns each run's length.
  auto runs = [&](const char* timing, const char* seed, int n) {
    WorldFixture f(seed, script, timing);
    std::vector<int64_t> lengths;
    for (int i = 0; i < n; ++i) lengths.push_back(f.Run("m"));
    return lengths;
  };
  const std::vector<int64_t> drawn =
      runs("[timing]\nm = 2400 +- 150\n", "seed = 5\ncount = 0\n", 400);
  double sum = 0, squares = 0;
  for (int64_t v : drawn) sum += v;
  const double mean = sum / drawn.size();
  for (int64_t v : drawn) squares += (v - mean) * (v - mean);
  // Sample standard deviation, dividing by n - 1.
  const double sd = std::sqrt(squares / (drawn.size() - 1));
  // Over 400 runs the mean is within 8 ms of 2400 in 19 of 20 samples and
  // the deviation within 11 ms of 150: the bounds are four times that.
  EXPECT_NEAR(mean, 2400, 32);
  EXPECT_NEAR(sd, 150, 44);
  // The same seed repeats all 400 lengths; another seed changes them.
  EXPECT_EQ(runs("[timing]\nm = 2400 +- 150\n", "seed = 5\ncount = 0\n", 400), drawn);
  EXPECT_NE(runs("[timing]\nm = 2400 +- 150\n", "seed = 6\ncount = 0\n", 400), drawn);

  // A deviation larger than the mean: the draws below zero last 1 ms.
  const std::vector<int64_t> wide =
      runs("[timing]\nm = 100 +- 1000\n", "seed = 5\ncount = 0\n", 60);
  // With a deviation ten times the mean nearly half the draws fall below zero, so the shortest run
  // is 1 ms; a draw more than 0.9 deviations up exceeds 1000.
  EXPECT_EQ(*std::min_element(wide.begin(), wide.end()), 1);
  EXPECT_GT(*std::max_element(wide.begin(), wide.end()), 1000);
}

TEST(WorldEi, OutagesAtARateHaveExponentialGapsAndLengthsWithTheirMeans) {
  auto outages = [](const char* seed, int n) {
    // Outages at a rate: gaps of mean 60000 ms and lengths of mean 5000 ms.
    WorldFixture f(std::string(seed) + "count = 0\n", kScript,
                   "[faults]\nei_down_rate = 60000 5000\n");
    std::vector<std::pair<int64_t, int64_t>> seen;  // start, end from the load
    const int64_t origin = f.w.State().start;
    int64_t upSince = 0;
    for (int i = 0; i < n; ++i) {
      // The next rate outage is kept as absolute times; subtracting the origin puts them on the
      // scale of At.
      const int64_t begin = f.w.State().rateOutageStart - origin;
      const int64_t end = f.w.State().rateOutageEnd - origin;
      // Each outage starts strictly after the previous one ended, the first after the load, so
      // every gap is positive.
      EXPECT_GT(begin, upSince);
      // The Ei is down from an outage's start up to but not including its end.
      f.At(begin - 1);
      EXPECT_EQ(f.Snap().eiResponding, 1) << "before outage " << i;
      f.At(begin);
      EXPECT_EQ(f.Snap().eiResponding, 0) << "outage " << i;
      f.At(end - 1);
      EXPECT_EQ(f.Snap().eiResponding, 0) << "outage " << i;
      f.At(end);
      EXPECT_EQ(f.Snap().eiResponding, 1) << "after outage " << i;
      // The gap from the previous end, or from the load, and the outage's length.
      seen.push_back({begin - upSince, end - begin});
      upSince = end;
    }
    return seen;
  };
  const auto seen = outages("seed = 3\n", 2000);
  double up = 0, down = 0;
  int longUp = 0, longDown = 0;
  for (const auto& [gap, length] : seen) {
    up += gap;
    down += length;
    longUp += gap > 60000;
    longDown += length > 5000;
  }
  // 2000 draws: the means within 2.2 % in 19 of 20 samples, the share above
  // the mean (e^-1 for an exponential) within 0.021; the bounds are about
  // four times that.
  EXPECT_NEAR(up / seen.size(), 60000, 6000);
  EXPECT_NEAR(down / seen.size(), 5000, 500);
  // For an exponential the share above the mean is e^-1, about 0.368.
  EXPECT_NEAR(longUp / 2000.0, 0.368, 0.08);
  EXPECT_NEAR(longDown / 2000.0, 0.368, 0.08);
  // The first 50 outages of the long run are the outages of a run of 50: the draws do not depend
  // on how far the run goes.
  EXPECT_EQ(outages("seed = 3\n", 50), std::vector(seen.begin(), seen.begin() + 50));
  EXPECT_NE(outages("seed = 4\n", 50), std::vector(seen.begin(), seen.begin() + 50));
}

TEST(WorldEi, TheRateAndTheScheduleTogetherAndNeitherByDefault) {
  WorldFixture none("seed = 3\ncount = 0\n");
  // Without ei_down_rate the next rate outage is kNever, and without ei_down none is scheduled.
  EXPECT_EQ(none.w.State().rateOutageStart, kNever);
  EXPECT_TRUE(none.w.State().outages.empty());
  // A scheduled outage stays where it is among those at the rate.
  WorldFixture both("seed = 3\ncount = 0\n", kScript,
                    "[faults]\nei_down_rate = 60000 5000\nei_down = 30000 1000\n");
  // The scheduled outage from 30000 for 1000 ms keeps the Ei down through 30999 although outages
  // at the rate are drawn too.
  both.At(30000);
  EXPECT_EQ(both.Snap().eiResponding, 0);
  both.At(30999);
  EXPECT_EQ(both.Snap().eiResponding, 0);
}

TEST(WorldTiming, AMacroOfMoreThanAMillionStatementsRunsAsWritten) {
  // m0 calls m1 four times, and so on down to m11: over five million
  // statements for m0, eight for m10.
  std::string script;
  // Each m0..m10 calls the next four times and m11 waits 1 ms, so m0 comes to 4^11 = 4194304 waits
  // and 5592404 calls.
  for (int i = 0; i < 11; ++i) {
    script += "macro m";
    script += std::to_string(i);
    script += "\n";
    for (int k = 0; k < 4; ++k) {
      script += "  call m";
      script += std::to_string(i + 1);
      script += "\n";
    }
    script += "end\n";
  }
  script += "macro m11\n  wait 1\nend\n";
  WorldFixture f("", script, "[timing]\nm0 = 100\nm10 = 100\n");
  ASSERT_EQ(f.w.StartMacro("m0"), StartResult::Ok);
  // Though [timing] measures m0 at 100 ms, its start leaves State().timed false.
  EXPECT_FALSE(f.w.State().timed);
  // The halt stops m0, so m10, eight statements, can start and last its measured 100 ms.
  f.w.Halt("test");
  EXPECT_EQ(f.Run("m10"), 100);
}
