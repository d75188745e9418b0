// Pieces of the library's core that the exports only forward to: the clock
// and fault injection, driven directly.
#include <gtest/gtest.h>

#include <string>

#include "cellsim/clock.h"
#include "cellsim/fault_injection.h"
#include "cellsim/world.h"
#include "robotlib/klv_api.h"

using namespace cellsim;

TEST(SimClock, DrivenTimeFollowsTheScaleInForceWhenItPassed) {
  SimClock clock;
  clock.SetDriven(true);
  int64_t start = clock.Now();
  clock.Advance(100);  // at scale 1
  clock.SetScale(2.5);
  // Simulated time is scaled as it is advanced, so 100 ms at scale 1 plus 100 ms at 2.5 gives 100
  // + 250 = 350 ms.
  clock.Advance(100);  // at 2.5: the first 100 ms keep their scale
  EXPECT_EQ(clock.Now() - start, 350);
  clock.SetDriven(false);
  // The clock runs freely only between these two calls, so the elapsed time stays at 350 or just
  // above it, well under a second more.
  clock.SetDriven(true);  // switching keeps the simulated time
  EXPECT_GE(clock.Now() - start, 350);
  EXPECT_LT(clock.Now() - start, 350 + 1000) << "free-running only for an instant";
}

TEST(FaultInjection, FailsTheChosenEntryAfterItsGoodCallsOnceOrFromThenOn) {
  const int running = KlvEntryPointIndex("klvScriptRunning");
  const int other = KlvEntryPointIndex("klvVersionGet");
  ASSERT_GE(running, 0);
  ASSERT_GE(other, 0);
  World world;
  std::string text;
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "always" : "once");
    FaultInjection f;
    // Two good calls come before the failure, so the third call is the first to fail: once gives
    // "..F..", and persistent gives "..FFF".
    f.Inject(running, 2, persistent);
    std::string failures;
    for (int call = 0; call < 5; ++call) {
      EXPECT_FALSE(f.Count(other, false, world, text)) << "another entry point never fails";
      failures += f.Count(running, false, world, text) ? 'F' : '.';
    }
    EXPECT_EQ(failures, persistent ? "..FFF" : "..F..");
    // With no good calls the very next call fails, and the description counts it as call 1.
    f.Inject(running, 0, false);
    ASSERT_TRUE(f.Count(running, false, world, text));
    EXPECT_EQ(text, "Injected fault: klvScriptRunning failed (call 1 after the injection).");
  }
}

TEST(FaultInjection, TheEiDropsAfterItsCallsAndOnlyWithAConfiguration) {
  World world;
  world.Load(Config(), 0);  // configured
  std::string text;
  FaultInjection f;
  f.DropEiAfter(2, 3000);
  // A call made without a configuration (false) does not count toward the drop.
  EXPECT_FALSE(f.Count(0, false, world, text));  // no configuration: not counted
  for (int call = 0; call < 2; ++call) f.Count(0, true, world, text);
  EXPECT_TRUE(world.State().outages.empty());
  // The third configured call starts an outage at the world's current time, lasting the 3000 ms
  // given.
  f.Count(0, true, world, text);
  ASSERT_EQ(world.State().outages.size(), 1u);
  EXPECT_EQ(world.State().outages[0].startMs, world.State().now);
  EXPECT_EQ(world.State().outages[0].durationMs, 3000);
  f.Count(0, true, world, text);
  EXPECT_EQ(world.State().outages.size(), 1u) << "one drop";
}
