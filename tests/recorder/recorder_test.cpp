// The recorder with the platform: boxes, captions and visibility changes
// come in through its observer beside the calls, and the folder and size
// from the environment. The writer's own rules are in trace_writer_test.cpp,
// the system's file rules in recorder_posix_test.cpp and
// recorder_win32_test.cpp.
#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/observer.h"
#include "platform/testing/test_desktop.h"
#include "platform/vcl.h"
#include "platform/winapi.h"
#include "recorder/trace_writer.h"
#include "tests/recorder/trace_test_util.h"
#include "trace/trace_reader.h"

namespace {

int64_t fakeNow = 0;
int64_t FakeClock() {
  return fakeNow;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1000000;
    TraceWriterSetClock(&FakeClock);
  }
  void TearDown() override {
    RecorderEnd(0, 0);
    TraceWriterSetClock(nullptr);
  }
  // One call record of entry point index with a number and an out number.
  static void Call(int index, int32_t arg, int32_t out, int64_t durationUs = 3) {
    TraceFields f;
    f.Int(index);
    f.Int(0);
    f.Int(arg);
    f.OutInt(&out);
    TraceWriterRecord(kTraceCall, fakeNow, fakeNow + durationUs, f);
    fakeNow += durationUs;
  }
  static void Sleep5() {
    TraceFields f;
    f.Int(5);
    TraceWriterRecord(kTraceSleep, fakeNow, fakeNow + 5000, f);
    fakeNow += 5000;
  }
  TempFolder folder;
  TestDesktop desktop;
};

TEST_F(RecorderTest, RecordsComeBackInOrderWithPollsFoldedAndUnfolded) {
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  // The shape of a switch read: the noted mod, polls of (sleep, responding,
  // mod) that repeat, a changed mod, the value; then a box and a label.
  Call(94 - 5, 1, 7);  // an unknown index is recorded as given
  for (int poll = 0; poll < 200; ++poll) {
    Sleep5();
    Call(23, 0, 1);
    Call(86, 3, 7);
  }
  Sleep5();
  Call(23, 0, 1);
  Call(86, 3, 8);
  Call(85, 3, 1);
  MessageBoxA(nullptr, "Unknown error reading switch 3.", "Error", MB_RETRYCANCEL);
  TLabel label(nullptr);
  label.SetName("lbSwitchRead");
  label.SetCaption("Switch 3 read.\n Value = 5");
  label.SetVisible(false);
  RecorderEnd(0, 0);

  const std::vector<std::string> files = folder.Files();
  ASSERT_EQ(files.size(), 1u);
  std::error_code error;
  // 200 polls of three records in far less than a byte per record.
  EXPECT_LT(std::filesystem::file_size(files[0], error), 400u)
      << "the repeated polls were not folded";
  EXPECT_FALSE(error);

  CollectSink got = ReadAll(folder);
  EXPECT_TRUE(got.gaps.empty()) << got.gaps[0];
  // start, noted mod, 200 * 3 polls, last poll 3, value, box open and close,
  // caption, visibility, end.
  ASSERT_EQ(got.events.size(), 1u + 1 + 600 + 3 + 1 + 2 + 1 + 1 + 1);
  EXPECT_EQ(got.events[0].kind, kTraceStart);
  EXPECT_EQ(got.events[1].Int(0), 89);
  int unfolded = 0;
  for (size_t i = 0; i < 200; ++i) {
    const TraceEvent& sleep = got.events[2 + 3 * i];
    const TraceEvent& responding = got.events[3 + 3 * i];
    const TraceEvent& mod = got.events[4 + 3 * i];
    ASSERT_EQ(sleep.kind, kTraceSleep) << i;
    EXPECT_EQ(sleep.AsSleep().ms, 5);
    ASSERT_EQ(responding.kind, kTraceCall);
    EXPECT_EQ(responding.AsCall().entry, 23);
    EXPECT_EQ(mod.AsCall().entry, 86);
    EXPECT_EQ(mod.fields[3].tag, kTagOutInt);
    EXPECT_EQ(mod.fields[3].number, 7);
    unfolded += sleep.unfolded + responding.unfolded + mod.unfolded;
    // Times only grow.
    EXPECT_LE(got.events[1 + 3 * i].startUs, sleep.startUs);
  }
  EXPECT_GT(unfolded, 500);
  const TraceEvent& changed = got.events[604];
  EXPECT_EQ(changed.fields[3].number, 8);
  EXPECT_FALSE(changed.unfolded);
  EXPECT_EQ(got.events[605].Int(0), 85);
  ASSERT_EQ(got.events[606].kind, kTraceBoxOpen);
  EXPECT_EQ(got.events[606].AsBoxOpen().text, "Unknown error reading switch 3.");
  EXPECT_EQ(got.events[606].AsBoxOpen().caption, "Error");
  EXPECT_EQ(got.events[606].AsBoxOpen().style, static_cast<int64_t>(MB_RETRYCANCEL));
  ASSERT_EQ(got.events[607].kind, kTraceBoxClose);
  EXPECT_EQ(got.events[607].AsBoxClose().answer, IDRETRY);  // the test desktop's first button
  ASSERT_EQ(got.events[608].kind, kTraceCaption);
  EXPECT_EQ(got.events[608].AsCaption().control, "lbSwitchRead");
  EXPECT_EQ(got.events[608].AsCaption().text, "Switch 3 read.\n Value = 5");
  ASSERT_EQ(got.events[609].kind, kTraceVisible);
  EXPECT_EQ(got.events[609].AsVisible().visible, 0);
  EXPECT_EQ(got.events[610].kind, kTraceEnd);
  // The last of the folded polls ends where the real last one ended.
  EXPECT_EQ(got.events[601].endUs, got.events[602].startUs);
}

// The entry's call: off for a size of 0, else in the folder from the
// environment, watching the platform.
TEST(RecorderEnvironment, OpenFromEnvironmentUsesTheFolderAndTheSize) {
  SavedEnvironment saved({"TROVIK_TRACE_DIR", "TROVIK_TRACE_MAX"});
  TempFolder folder;
  SetEnvironment("TROVIK_TRACE_DIR", folder.path.c_str());
  SetEnvironment("TROVIK_TRACE_MAX", "0");
  EXPECT_FALSE(RecorderOpenFromEnvironment());
  EXPECT_FALSE(TraceWriterActive());
  EXPECT_TRUE(folder.Files().empty());

  SetEnvironment("TROVIK_TRACE_MAX", "1048576");
  TestDesktop desktop;
  ASSERT_TRUE(RecorderOpenFromEnvironment());
  MessageBoxA(nullptr, "Recorded?", "Trovik", MB_OK);
  RecorderEnd(0, 0);
  CollectSink got;
  std::string errors;
  EXPECT_EQ(TraceReadFiles(folder.Files(), got, errors), 0) << errors;
  ASSERT_EQ(got.events.size(), 4u);
  EXPECT_EQ(got.events[0].AsStart().maxBytes, 1048576);
  EXPECT_EQ(got.events[1].kind, kTraceBoxOpen);
  EXPECT_EQ(got.events[1].AsBoxOpen().text, "Recorded?");
  EXPECT_EQ(got.events[2].kind, kTraceBoxClose);
  // After the end the recorder no longer takes one of the observers' places.
  PlatformObserver others[kMaxPlatformObservers];
  for (PlatformObserver& o : others) EXPECT_TRUE(AddPlatformObserver(&o));
  for (PlatformObserver& o : others) RemovePlatformObserver(&o);
}

}  // namespace
