// The files the library opens, the cases only Windows has: a file another
// program holds open without sharing, devices and pipes, and paths in the
// Windows form (backslashes, drive letters).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/cellsim/files_fixture.h"

using namespace cellsim;
using namespace cellsim_test;

TEST_F(DataFiles, AFileAnotherProgramHoldsIsRefusedWithoutFallingBack) {
  Write(dir_ / "data" / "cell.klc", "shipped");
  Write(dir_ / "cwd" / "cell.klc", "mine");
  HANDLE held = CreateFileA((dir_ / "cwd" / "cell.klc").string().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string text, found, problem;
  EXPECT_FALSE(ReadDataFile("cell.klc", (dir_ / "data").string(), text, found, problem));
  EXPECT_EQ(problem, "The file is open in another program");
  EXPECT_TRUE(text.empty()) << "the shipped file was read instead";
  CloseHandle(held);
  ASSERT_TRUE(ReadDataFile("cell.klc", (dir_ / "data").string(), text, found, problem)) << problem;
  EXPECT_EQ(text, "mine");
}

TEST_F(DataFiles, ADeviceOrAPipeIsNotARegularFileAndIsNotWaitedOn) {
  // A pipe with its one instance free: opening it connects at once, and the
  // library must refuse it rather than wait for the server to write.
  const std::string pipe = "\\\\.\\pipe\\cellsim-files-" + std::to_string(ProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& name : {std::string("NUL"), pipe}) {
    SCOPED_TRACE(name);
    std::string text, found, problem;
    EXPECT_FALSE(ReadDataFile(name, (dir_ / "data").string(), text, found, problem));
    EXPECT_EQ(problem, name + " is not a regular file");
  }
  CloseHandle(server);
}

TEST_F(DataFiles, ANameWithABackslashOrADriveIsReadAsItStands) {
  fs::create_directories(dir_ / "data" / "sub");
  Write(dir_ / "data" / "sub" / "cell.klc", "shipped");
  Write(dir_ / "data" / "cell.klc", "shipped");
  const std::string data = (dir_ / "data").string();
  // "Q:" is taken to be a drive that does not exist; either way the name
  // has a folder and is not looked for in the data folder.
  for (const char* name : {"sub\\cell.klc", "Q:cell.klc", "\\sub\\cell.klc"}) {
    SCOPED_TRACE(name);
    std::string text, found, problem;
    EXPECT_FALSE(ReadDataFile(name, data, text, found, problem));
    EXPECT_EQ(problem, "No such file or directory");
  }
  fs::create_directories(dir_ / "cwd" / "sub");
  Write(dir_ / "cwd" / "sub" / "cell.klc", "mine");
  std::string text, found, problem;
  ASSERT_TRUE(ReadDataFile("sub\\cell.klc", data, text, found, problem)) << problem;
  EXPECT_EQ(text, "mine");
}

TEST_F(EventLogs, WindowsPathsAreTakenFromTheConfigurationsFolderOrStand) {
  fs::create_directories(dir_ / "data" / "logs");
  const std::string base = (dir_ / "data").string();
  const fs::path absolute = dir_ / "elsewhere.jsonl";
  struct Case {
    std::string path;  // as the configuration gives it
    fs::path target;
  } cases[] = {
      {"logs\\run.jsonl", dir_ / "data" / "logs" / "run.jsonl"},
      {"logs/run2.jsonl", dir_ / "data" / "logs" / "run2.jsonl"},
      {absolute.string(), absolute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FILE* log = nullptr;
    std::string problem;
    ASSERT_TRUE(OpenEventLogFile(c.path, base, log, problem)) << problem;
    std::fputs("{\"t\":0,\"event\":\"load\"}\n", log);
    std::fclose(log);
    EXPECT_EQ(Slurp(c.target), "{\"t\":0,\"event\":\"load\"}\n");
  }
}

TEST_F(EventLogs, ADeviceIsRefused) {
  FILE* log = nullptr;
  std::string problem;
  EXPECT_FALSE(OpenEventLogFile("NUL", (dir_ / "data").string(), log, problem));
  EXPECT_EQ(problem, "Cannot open the event log " + (dir_ / "data" / "NUL").string() +
                         ": not a regular file.");
  EXPECT_EQ(log, nullptr);
}
