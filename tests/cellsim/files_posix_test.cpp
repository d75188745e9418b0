// The files the library opens, the cases only Linux has: symbolic link
// loops and FIFOs (a Windows program can make neither).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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
