// The writer's file rules on POSIX: a private folder (mode 0700, no link
// followed), files of mode 0600 never opened through a symbolic link, a
// full disk that turns the writer off, the XDG state folder. Modes, links
// made by the test and file size limits are POSIX matters, so this file is
// not part of the Windows build (recorder_win32_test.cpp holds its rules).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "recorder/trace_writer.h"
#include "tests/recorder/trace_test_util.h"

namespace {

class TraceWriterPosixTest : public ::testing::Test {
 protected:
  void TearDown() override { TraceWriterEnd(0, 0); }
  TempFolder folder;
};

void Call(int index, int32_t arg, int32_t out) {
  TraceFields f;
  f.Int(index);
  f.Int(0);
  f.Int(arg);
  f.OutInt(&out);
  const int64_t now = TraceWriterNow();
  TraceWriterRecord(kTraceCall, now, now + 3, f);
}

TEST_F(TraceWriterPosixTest, FolderAndFilesArePrivateAndLinksAreNotFollowed) {
  const std::string nested = folder.path + "/state/trovik";
  ASSERT_TRUE(TraceWriterOpen(nested, 1 << 20));
  const std::string first = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first.c_str(), &st), 0) << first;
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder of ours that others may read is narrowed to the user.
  const std::string open = folder.path + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  ASSERT_TRUE(TraceWriterOpen(open, 1 << 20));
  TraceWriterEnd(0, 0);
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that is a link is refused.
  const std::string link = folder.path + "/link";
  ASSERT_EQ(symlink(nested.c_str(), link.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TraceWriterOpen(link, 1 << 20));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("trace recording off"), std::string::npos) << said;

  // Links already at the file names the writer is about to create.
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
  ASSERT_TRUE(TraceWriterOpen(other, 1 << 20));
  const std::string file = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  struct stat fileStat {};
  ASSERT_EQ(lstat(file.c_str(), &fileStat), 0) << file;
  EXPECT_TRUE(S_ISREG(fileStat.st_mode)) << file;
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
}

TEST_F(TraceWriterPosixTest, AFailedWriteTurnsTheWriterOffWithOneLineAndTheCallsGoOn) {
  int stops = 0;
  static int* counter = nullptr;
  counter = &stops;
  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20, [] { ++*counter; }));
  // A file size limit stands for a full disk.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 200;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200 && TraceWriterActive(); ++i) {
    Call(i % 80, i, i);
    TraceWriterFlush();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(TraceWriterActive());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("trace recording off"), std::string::npos) << said;
  EXPECT_NE(said.find("File too large"), std::string::npos) << said;
  // The one who opened it was told once.
  EXPECT_EQ(stops, 1);
  // Recording more does nothing and says nothing.
  testing::internal::CaptureStderr();
  Call(1, 1, 1);
  TraceWriterFlush();
  TraceWriterEnd(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stops, 1);
}

TEST(TraceWriterPosixEnvironment, TheStateFolderComesFromXdgOrHome) {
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
      {nullptr, nullptr, "relative", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  SavedEnvironment saved({"TROVIK_TRACE_DIR", "XDG_STATE_HOME", "HOME"});
  for (const Case& c : cases) {
    SetEnvironment("TROVIK_TRACE_DIR", c.dir);
    SetEnvironment("XDG_STATE_HOME", c.state);
    SetEnvironment("HOME", c.home);
    EXPECT_EQ(TraceDefaultFolder(), c.expected);
  }
  // Without a folder: off, with one line naming what is missing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TraceWriterOpen(TraceDefaultFolder(), 1 << 20));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "trovik: trace recording off: no state folder (HOME is not set)\n");
}

}  // namespace
