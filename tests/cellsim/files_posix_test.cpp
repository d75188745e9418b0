// The files the library opens, the cases only Linux has: symbolic link
// loops and FIFOs (a Windows program can make neither), and a device that
// is always full.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cellsim/event_log.h"
#include "tests/cellsim/files_fixture.h"

using namespace cellsim;
using namespace cellsim_test;

TEST_F(DataFiles, ASymbolicLinkLoopOrAFifoIsRefusedWithoutFallingBack) {
  RunDataFileCases({
      {"a symbolic link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       false, nullptr, "Too many levels of symbolic links"},
      // Without O_NONBLOCK the open would wait for a writer for ever.
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, false, nullptr,
       "not a regular file"},
  });
}

TEST_F(EventLogs, ASymbolicLinkOrAFifoIsRefused) {
  RunEventLogCases({
      {"a symbolic link to a log", "link.jsonl",
       [](const fs::path& d) {
         Write(d / "victim.jsonl", std::string(kEventLogHeader) + "}\n");
         fs::create_symlink("victim.jsonl", d / "link.jsonl");
       },
       false, "symbolic link"},
      {"a FIFO", "fifo.jsonl",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo.jsonl").c_str(), 0644), 0); }, false,
       "not a regular file"},
  });
}

// A kept name that is a link is never followed, moved or dropped: the load
// stops, and the link and what it leads to stay as they are.
TEST_F(EventLogs, AKeptNameThatIsASymbolicLinkStopsTheLoad) {
  const char* A = "{\"t\":0,\"event\":\"load\",\"parts\":1}\n";
  RunKeptLogCases({
      {"a link at a kept name",
       {A, A, kMade},
       [](const fs::path& d) {
         Write(d / "victim.jsonl", std::string(kEventLogHeader) + "}\n");
         fs::create_symlink("victim.jsonl", d / "run.jsonl.2");
       },
       false,
       {},
       "run.jsonl.2: it is a symbolic link"},
  });
  EXPECT_EQ(Slurp(dir_ / "data" / "victim.jsonl"), std::string(kEventLogHeader) + "}\n");
}

// A log whose writes fail (on /dev/full every write finds the disk full):
// the write that fails says so once on standard error, the log stops, and
// the failure is there to be taken once, naming the file and the reason.
TEST(EventLogWrites, AFailedWriteStopsTheLogWithOneLineAndOneFailure) {
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EventLog log;
  log.Open(full, "/dev/full");
  { LogLine(&log, "load", 0).Int("parts", 3); }
  EXPECT_FALSE(log.HasFailure()) << "nothing is written before the block is";
  testing::internal::CaptureStderr();
  log.Flush();
  { LogLine(&log, "arrive", 5).Int("part", 1); }
  log.Flush();
  log.Close();
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string reason = std::strerror(ENOSPC);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("/dev/full"), std::string::npos) << said;
  EXPECT_NE(said.find(reason), std::string::npos) << said;
  EXPECT_FALSE(log.IsOpen());
  std::string failure;
  ASSERT_TRUE(log.TakeFailure(failure));
  EXPECT_NE(failure.find("Cannot write the event log /dev/full: " + reason), std::string::npos)
      << failure;
  EXPECT_FALSE(log.TakeFailure(failure)) << "taken once";
}
