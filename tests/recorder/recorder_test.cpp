// The recorder's files read back by the trace reader: every record in
// order with the repeated polls folded and unfolded again, the ring's bound
// and its gaps, modes, links and failures that turn the recorder off.
#include "recorder/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/testing/test_desktop.h"
#include "platform/vcl.h"
#include "platform/winapi.h"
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
    RecorderSetClock(&FakeClock);
  }
  void TearDown() override {
    RecorderEnd(0, 0);
    RecorderSetClock(nullptr);
  }
  // One call record of entry point index with a number and an out number.
  static void Call(int index, int32_t arg, int32_t out, int64_t durationUs = 3) {
    TraceFields f;
    f.Int(index);
    f.Int(0);
    f.Int(arg);
    f.OutInt(&out);
    RecorderRecord(kTraceCall, fakeNow, fakeNow + durationUs, f);
    fakeNow += durationUs;
  }
  static void Sleep5() {
    TraceFields f;
    f.Int(5);
    RecorderRecord(kTraceSleep, fakeNow, fakeNow + 5000, f);
    fakeNow += 5000;
  }
  CollectSink ReadAll(const TempFolder& folder, std::string* errors = nullptr) {
    CollectSink sink;
    std::string e;
    TraceReadFiles(folder.Files(), sink, e);
    if (errors != nullptr) *errors = e;
    return sink;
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
  struct stat st {};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  // 200 polls of three records in far less than a byte per record.
  EXPECT_LT(st.st_size, 400) << "the repeated polls were not folded";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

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
    EXPECT_EQ(sleep.Int(0), 5);
    ASSERT_EQ(responding.kind, kTraceCall);
    EXPECT_EQ(responding.Int(0), 23);
    EXPECT_EQ(mod.Int(0), 86);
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
  EXPECT_EQ(got.events[606].Text(0), "Unknown error reading switch 3.");
  EXPECT_EQ(got.events[606].Text(1), "Error");
  EXPECT_EQ(got.events[606].Int(2), static_cast<int64_t>(MB_RETRYCANCEL));
  ASSERT_EQ(got.events[607].kind, kTraceBoxClose);
  EXPECT_EQ(got.events[607].Int(0), IDRETRY);  // the test desktop's first button
  ASSERT_EQ(got.events[608].kind, kTraceCaption);
  EXPECT_EQ(got.events[608].Text(0), "lbSwitchRead");
  EXPECT_EQ(got.events[608].Text(1), "Switch 3 read.\n Value = 5");
  ASSERT_EQ(got.events[609].kind, kTraceVisible);
  EXPECT_EQ(got.events[609].Int(1), 0);
  EXPECT_EQ(got.events[610].kind, kTraceEnd);
  // The last of the folded polls ends where the real last one ended.
  EXPECT_EQ(got.events[601].endUs, got.events[602].startUs);
}

TEST_F(RecorderTest, APatternBrokenHalfWayKeepsEveryRecord) {
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  std::vector<std::pair<int, int>> calls = {{1, 1}, {2, 2}, {1, 1}, {2, 2}, {1, 1},
                                            {3, 3}, {3, 3}, {3, 3}, {1, 1}, {3, 4}};
  for (auto [index, out] : calls) Call(index, 0, out);
  RecorderFlush();
  Call(3, 0, 4);  // a flush in the middle of a run
  Call(3, 0, 4);
  RecorderEnd(0, 0);
  CollectSink got = ReadAll(folder);
  ASSERT_EQ(got.events.size(), calls.size() + 4);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(got.events[i + 1].Int(0), calls[i].first) << i;
    EXPECT_EQ(got.events[i + 1].fields[3].number, calls[i].second) << i;
  }
  EXPECT_EQ(got.events[11].fields[3].number, 4);
  EXPECT_EQ(got.events[12].fields[3].number, 4);
}

// A process that records two runs within one second (a tool recording run
// after run) keeps both: the second takes the next free key instead of
// finding the first one's file and switching the recorder off.
TEST_F(RecorderTest, TwoRunsOfOneProcessInOneSecondKeepTheirOwnFiles) {
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  const std::string first = RecorderCurrentFile();
  RecorderEnd(0, 0);
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  EXPECT_TRUE(RecorderActive());
  const std::string second = RecorderCurrentFile();
  RecorderEnd(0, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(folder.Files().size(), 2u);
}

TEST_F(RecorderTest, TheRingStaysBoundedAndTheReaderNamesTheMissingStart) {
  const uint64_t max = 64 * 1024;
  ASSERT_TRUE(RecorderOpen(folder.path, max));
  // Every call different: nothing folds.
  for (int i = 0; i < 20000; ++i) Call(i % 89, i, i);
  RecorderEnd(0, 0);
  uint64_t total = 0;
  const std::vector<std::string> files = folder.Files();
  for (const std::string& f : files) {
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    total += static_cast<uint64_t>(st.st_size);
  }
  EXPECT_GT(files.size(), 2u);
  EXPECT_LE(total, max + kTraceMaxPayload);
  CollectSink got = ReadAll(folder);
  ASSERT_FALSE(got.gaps.empty());
  EXPECT_NE(got.gaps[0].find("first"), std::string::npos) << got.gaps[0];
  ASSERT_FALSE(got.events.empty());
  EXPECT_EQ(got.events.back().kind, kTraceEnd);
  // The newest calls are all there, in order.
  EXPECT_EQ(got.events[got.events.size() - 2].Int(2), 19999);

  // Without its first file and with one in the middle gone, and a trace
  // cut off: each gap is named.
  const std::vector<std::string> kept = folder.Files();
  ASSERT_GE(kept.size(), 3u);
  ASSERT_EQ(unlink(kept[1].c_str()), 0);
  ASSERT_EQ(unlink(kept.back().c_str()), 0);
  got = ReadAll(folder);
  ASSERT_EQ(got.gaps.size(), 3u);
  EXPECT_NE(got.gaps[1].find("missing before"), std::string::npos) << got.gaps[1];
  EXPECT_NE(got.gaps[2].find("cut off"), std::string::npos) << got.gaps[2];
}

TEST_F(RecorderTest, FolderAndFilesArePrivateAndLinksAreNotFollowed) {
  const std::string nested = folder.path + "/state/trovik";
  ASSERT_TRUE(RecorderOpen(nested, 1 << 20));
  RecorderEnd(0, 0);
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that is a link is refused.
  const std::string link = folder.path + "/link";
  ASSERT_EQ(symlink(nested.c_str(), link.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RecorderOpen(link, 1 << 20));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("trace recording off"), std::string::npos) << said;

  // Links already at the file names the recorder is about to create.
  const std::string target = folder.path + "/target";
  const std::string other = folder.path + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  const time_t now = std::time(nullptr);
  for (time_t t = now; t <= now + 2; ++t) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/trovik-%010lld-%07u-%06u.trace", other.c_str(),
                  static_cast<long long>(t), static_cast<unsigned>(getpid()), 0u);
    ASSERT_EQ(symlink(target.c_str(), name), 0);
  }
  // The names taken by links are passed over, never opened through: the run
  // is recorded in a file of its own under a free name.
  ASSERT_TRUE(RecorderOpen(other, 1 << 20));
  const std::string file = RecorderCurrentFile();
  RecorderEnd(0, 0);
  struct stat fileStat {};
  ASSERT_EQ(lstat(file.c_str(), &fileStat), 0) << file;
  EXPECT_TRUE(S_ISREG(fileStat.st_mode)) << file;
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
}

TEST_F(RecorderTest, AFailedWriteTurnsTheRecorderOffWithOneLineAndTheCallsGoOn) {
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  // A file size limit stands for a full disk.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 200;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200 && RecorderActive(); ++i) {
    Call(i % 80, i, i);
    RecorderFlush();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(RecorderActive());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("trace recording off"), std::string::npos) << said;
  // Recording more does nothing and says nothing.
  testing::internal::CaptureStderr();
  Call(1, 1, 1);
  RecorderFlush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RecorderEnvironment, FolderAndSizeComeFromTheEnvironment) {
  struct Case {
    const char* dir;
    const char* state;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/own", "/x/state", "/x/home", "/x/own"},
      {nullptr, "/x/state", "/x/home", "/x/state/trovik"},
      {nullptr, "relative", "/x/home", "/x/home/.local/state/trovik"},
      {nullptr, nullptr, "/x/home", "/x/home/.local/state/trovik"},
      {nullptr, nullptr, nullptr, ""},
  };
  auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  const char* saved[3] = {std::getenv("TROVIK_TRACE_DIR"), std::getenv("XDG_STATE_HOME"),
                          std::getenv("HOME")};
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                               saved[2] ? saved[2] : ""};
  for (const Case& c : cases) {
    set("TROVIK_TRACE_DIR", c.dir);
    set("XDG_STATE_HOME", c.state);
    set("HOME", c.home);
    EXPECT_EQ(TraceDefaultFolder(), c.expected);
  }
  set("TROVIK_TRACE_DIR", saved[0] ? keep[0].c_str() : nullptr);
  set("XDG_STATE_HOME", saved[1] ? keep[1].c_str() : nullptr);
  set("HOME", saved[2] ? keep[2].c_str() : nullptr);

  const char* savedMax = std::getenv("TROVIK_TRACE_MAX");
  const std::string keepMax = savedMax ? savedMax : "";
  const std::pair<const char*, uint64_t> sizes[] = {{"0", 0},
                                                    {"1048576", 1048576},
                                                    {"", kTraceDefaultMaxBytes},
                                                    {"lots", kTraceDefaultMaxBytes},
                                                    {"-5", kTraceDefaultMaxBytes}};
  for (auto [text, bytes] : sizes) {
    setenv("TROVIK_TRACE_MAX", text, 1);
    EXPECT_EQ(TraceMaxBytesFromEnvironment(), bytes) << text;
  }
  setenv("TROVIK_TRACE_MAX", "0", 1);
  EXPECT_FALSE(RecorderOpenFromEnvironment());
  EXPECT_FALSE(RecorderActive());
  set("TROVIK_TRACE_MAX", savedMax ? keepMax.c_str() : nullptr);
}

}  // namespace
