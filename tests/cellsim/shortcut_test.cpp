// The shortcuts that make a call cheap must not change what the cell does:
// the world with its next event, scan count and switch word kept gives,
// step by step, the snapshot and the event log of one that works them out
// every time; the event log's block gives the bytes of a log written line
// by line. The view rewritten word by word is in shortcut_view_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cellsim/event_log.h"
#include "cellsim/world.h"
#include "tests/cellsim/world_access.h"

using namespace cellsim;

namespace {

const char kCell[] =
    "[ei]\nscan_ms = 20\n"
    "[robot]\n"
    "servo = a min -100 max 100 home 0 speed 100\n"
    "aux = grip\ngripper_aux = 1\n"
    "action_ms = 300\nstep_ms = 1\n"
    "[cell]\nbuffer_capacity = 2\npallet1_capacity = 2\npallet2_capacity = 2\n"
    "pallet3_capacity = 2\narrival_ms = 700\nreplace_ms = 900\n"
    "seed = 7\ncount = 400\nmix = 1 1 1\n"
    "[switches]\nswitch1 = part_pallet1\nswitch2 = part_pallet2\nswitch3 = part_pallet3\n"
    "switch4 = buffer_full\nswitch5 = pallet1_full\nswitch6 = pallet2_full\n";

// Sorts what comes: a part for a full pallet goes to the buffer while there
// is room. wait 0 takes no time (an event at the present); bad calls itself
// until the nesting limit faults it.
const char kScript[] =
    "macro p1\n move a 40\n pick conveyor\n aux 1 0\n place pallet 1\n move a 0\nend\n"
    "macro p2\n move a -40\n pick conveyor\n wait 0\n place pallet 2\nend\n"
    "macro p3\n pick conveyor\n place pallet 3\nend\n"
    "macro pb\n pick conveyor\n place buffer\nend\n"
    "macro b1\n pick buffer 1\n place pallet 1\nend\n"
    "macro bad\n call bad\nend\n";

// A world logging into a temporary file (the log closes it); its log as
// text.
struct LoggedWorld {
  FILE* file = std::tmpfile();
  EventLog log;
  World w{&log};

  explicit LoggedWorld(const std::string& scriptName = "cell.klv") {
    Config c;
    ParseError err;
    EXPECT_TRUE(ParseConfig(kCell, c, err)) << err.line << ": " << err.message;
    log.Open(file, "cell.jsonl");
    w.Load(c, 5000);
    Script s;
    EXPECT_TRUE(ParseScript(kScript, w.State().config, s, err)) << err.line << ": " << err.message;
    s.name = scriptName;
    w.AssignScript(std::move(s));
  }
  LoggedWorld(const LoggedWorld&) = delete;
  LoggedWorld& operator=(const LoggedWorld&) = delete;

  std::string Log() {
    log.Flush();
    std::string text;
    std::rewind(file);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
    return text;
  }

  CellSnapshot Snap() const {
    CellSnapshot s;
    std::memset(&s, 0, sizeof s);
    w.Fill(s);
    return s;
  }
};

// What a host does at time t (ms since the load), the same in both worlds.
void Act(World& w, int64_t t) {
  if (t == 60000) w.SetPaused(true);
  if (t == 60450) w.SetPaused(false);
  if (t == 90000) w.AddOutage(w.State().now, 1500);
  if (t == 120000) w.SetEiEnabled(false);
  if (t == 120730) w.SetEiEnabled(true);
  if (t == 150000) w.Halt("halt");
  if (t == 150010) w.Restart();
  if (t == 200000) {
    w.Halt("halt");
    EXPECT_EQ(w.StartMacro("bad"), StartResult::Ok);
  }
  if (w.State().running) return;
  const char* macro = nullptr;
  auto roomOn = [&](int p) { return !w.State().pallets[p].awaiting; };
  auto buffered = [&](int8_t kind) {
    for (int8_t k : w.State().buffer) {
      if (k == kind) return true;
    }
    return false;
  };
  if (buffered(1) && roomOn(0)) {
    macro = "b1";
  } else if (w.State().conveyorPart != 0) {
    int p = w.State().conveyorPart - 1;
    static const char* const kTo[] = {"p1", "p2", "p3"};
    if (roomOn(p) && !(p == 0 && buffered(1))) {
      macro = kTo[p];
    } else if (static_cast<int32_t>(w.State().buffer.size()) < w.State().config.bufferCapacity) {
      macro = "pb";
    }
  }
  if (macro) {
    EXPECT_EQ(w.StartMacro(macro), StartResult::Ok) << macro << " at " << t;
  }
}

// Where two logs part, with a little of each around it; empty when equal.
std::string Difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t from = a.rfind('\n', i);
  from = from == std::string::npos ? 0 : from + 1;
  return "at byte " + std::to_string(i) + ":\n" + a.substr(from, 200) + "\nagainst\n" +
         b.substr(from, 200);
}

}  // namespace

TEST(Shortcuts, TheKeptNextEventScanCountAndSwitchWordGiveTheWorldOfTheLongWay) {
  for (int64_t step : {1, 5, 7, 20, 333}) {
    SCOPED_TRACE("steps of " + std::to_string(step) + " ms");
    LoggedWorld quick, slow;
    int64_t differences = 0;
    for (int64_t t = 0; t <= 240000; t += step) {
      // The host's moments between two steps come first.
      for (int64_t at : {60000, 60450, 90000, 120000, 120730, 150000, 150010, 200000}) {
        if (at > t - step && at < t) {
          WorldAccess::ForgetKept(slow.w);
          slow.w.AdvanceTo(slow.w.State().start + at);
          quick.w.AdvanceTo(quick.w.State().start + at);
          Act(slow.w, at);
          Act(quick.w, at);
        }
      }
      // The long way: nothing known from the previous call.
      WorldAccess::ForgetKept(slow.w);
      slow.w.AdvanceTo(slow.w.State().start + t);
      quick.w.AdvanceTo(quick.w.State().start + t);
      Act(slow.w, t);
      Act(quick.w, t);
      CellSnapshot a = quick.Snap(), b = slow.Snap();
      if (std::memcmp(&a, &b, sizeof a) != 0 && differences++ == 0) {
        ADD_FAILURE() << "the worlds part at " << t << " ms";
      }
    }
    EXPECT_EQ(differences, 0);
    CellSnapshot end = quick.Snap();
    EXPECT_GT(end.shippedCorrect, 20) << "the run sorted parts";
    EXPECT_EQ(end.faultCount, 1) << "the bad macro faulted";
    const std::string log = quick.Log();
    EXPECT_EQ(Difference(log, slow.Log()), "");
    EXPECT_NE(log.find("\"event\":\"ei_lost\""), std::string::npos);
    EXPECT_NE(log.find("\"event\":\"pallet_replaced\""), std::string::npos);
  }
}

TEST(Shortcuts, TheEventLogsBlockGivesTheBytesOfALogWrittenLineByLine) {
  // A script name with a quote and a byte above 0x7F, which the fault's
  // text carries into the log.
  LoggedWorld blocked("cell\"\x80.klv"), flushed("cell\"\x80.klv");
  for (int64_t t = 0; t <= 400000; t += 5) {
    for (LoggedWorld* lw : {&blocked, &flushed}) {
      lw->w.AdvanceTo(lw->w.State().start + t);
      Act(lw->w, t);
    }
    flushed.log.Flush();  // every line written as soon as it is made
  }
  const std::string log = blocked.Log();
  EXPECT_GT(log.size(), 2u * 64 * 1024) << "the run fills the block more than once";
  EXPECT_EQ(Difference(log, flushed.Log()), "");
  // Every line whole, in order of time.
  size_t at = 0;
  long long last = -1;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the log ends mid-line";
    const std::string line = log.substr(at, end - at);
    long long t = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"t\":%lld,", &t), 1) << line;
    EXPECT_GE(t, last) << line;
    EXPECT_EQ(line.back(), '}') << line;
    last = t;
    at = end + 1;
  }
  EXPECT_NE(log.find(",\"event\":\"fault\",\"macro\":\"bad\",\"row\":"
                     "27,\"text\":\"Cell fault: calls nested deeper than 16 at bad "
                     "(macro bad, cell\\\"\\u20ac.klv line 27).\"}\n"),
            std::string::npos)
      << "the fault's line, escaped";
}
