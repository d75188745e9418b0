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

// A load keeps the earlier runs' logs: the last one as run.jsonl.1, those
// kept before it one number up as far as the first free number, the oldest
// past five dropped. A kept name that holds something else stops the load
// before anything is moved.
TEST_F(EventLogs, AnEarlierRunsLogIsKeptAndOnlyFiveAre) {
  // Logs of runs A (the last) to G (the oldest), as a load writes them.
  const char* A = "{\"t\":0,\"event\":\"load\",\"parts\":1}\n";
  const char* B = "{\"t\":0,\"event\":\"load\",\"parts\":2}\n{\"t\":9,\"event\":\"end\"}\n";
  const char* C = "{\"t\":0,\"event\":\"load\",\"parts\":3}\n";
  const char* D = "{\"t\":0,\"event\":\"load\",\"parts\":4}\n";
  const char* E = "{\"t\":0,\"event\":\"load\",\"parts\":5}\n";
  const char* F = "{\"t\":0,\"event\":\"load\",\"parts\":6}\n";
  const char* notes = "the operator's notes\n";
  RunKeptLogCases({
      {"the first run", {}, nullptr, true, {}, ""},
      {"an empty log (a run killed before it wrote)", {""}, nullptr, true, {}, ""},
      {"one earlier run", {A}, nullptr, true, {nullptr, A}, ""},
      {"an earlier run and two kept", {A, B, C}, nullptr, true, {nullptr, A, B, C}, ""},
      {"a gap: only the logs before it move",
       {A, B, nullptr, D},
       nullptr,
       true,
       {nullptr, A, B, D},
       ""},
      {"an empty kept log moves like the others", {A, ""}, nullptr, true, {nullptr, A, ""}, ""},
      {"every number taken: the oldest is dropped",
       {A, B, C, D, E, F},
       nullptr,
       true,
       {nullptr, A, B, C, D, E},
       ""},
      {"a sixth is never touched",
       {A, B, C, D, E, F, notes},
       nullptr,
       true,
       {nullptr, A, B, C, D, E, notes},
       ""},
      {"a kept name holds another file",
       {A, B, notes},
       nullptr,
       false,
       {},
       "run.jsonl.2: the file is not an event log"},
      {"the oldest kept name holds another file",
       {A, B, C, D, E, notes},
       nullptr,
       false,
       {},
       "run.jsonl.5: the file is not an event log"},
      {"a kept name is a folder",
       {A, kMade},
       [](const fs::path& d) { fs::create_directory(d / "run.jsonl.1"); },
       false,
       {},
       "run.jsonl.1"},
  });
}
