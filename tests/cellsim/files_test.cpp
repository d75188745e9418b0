// The files the library opens, directly: what a configuration or script
// name resolves to when the file in the current directory exists but cannot
// be read, and which event log paths may be written. The cases every
// platform has; files_posix_test.cpp and files_win32_test.cpp add their own.
#include <gtest/gtest.h>

#include <string>

#include "tests/cellsim/files_fixture.h"

using namespace cellsim;
using namespace cellsim_test;

TEST_F(DataFiles, OnlyAFileThatDoesNotExistFallsBackToTheShippedOne) {
  RunDataFileCases({
      {"no file in the current directory", [](const fs::path&) {}, true, "shipped", ""},
      {"a readable file", [](const fs::path& f) { Write(f, "mine"); }, true, "mine", ""},
      {"a directory", [](const fs::path& f) { fs::create_directory(f); }, false, nullptr,
       "Is a directory"},
  });
}

TEST_F(DataFiles, ANameWithAFolderIsReadAsItStands) {
  fs::create_directories(dir_ / "data" / "sub");
  Write(dir_ / "data" / "sub" / "cell.klc", "shipped");
  std::string text, found, problem;
  EXPECT_FALSE(ReadDataFile("sub/cell.klc", (dir_ / "data").string(), text, found, problem));
  EXPECT_EQ(problem, "No such file or directory");
  fs::create_directories(dir_ / "cwd" / "sub");
  Write(dir_ / "cwd" / "sub" / "cell.klc", "mine");
  ASSERT_TRUE(ReadDataFile("sub/cell.klc", (dir_ / "data").string(), text, found, problem))
      << problem;
  EXPECT_EQ(text, "mine");
  EXPECT_EQ(found, "sub/cell.klc");
}

TEST_F(EventLogs, APathIsTheConfigurationsAndOnlyAnEventLogIsEmptied) {
  RunEventLogCases({
      {"a new relative path", "run.jsonl", [](const fs::path&) {}, true, ""},
      {"an empty file", "run.jsonl", [](const fs::path& d) { Write(d / "run.jsonl", ""); }, true,
       ""},
      {"the log of an earlier run", "run.jsonl",
       [](const fs::path& d) {
         Write(d / "run.jsonl", std::string(kEventLogHeader) + ",\"parts\":9}\n{\"t\":5}\n");
       },
       true, ""},
      {"a file that is not an event log", "notes.txt",
       [](const fs::path& d) { Write(d / "notes.txt", "keep me\n"); }, false, "not an event log"},
      {"a file shorter than a log's first record", "short.jsonl",
       [](const fs::path& d) { Write(d / "short.jsonl", "{\"t\":0"); }, false, "not an event log"},
      {"a directory", "logs", [](const fs::path& d) { fs::create_directory(d / "logs"); }, false,
       "Is a directory"},
  });
}
