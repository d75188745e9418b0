// What the built library does on Windows only: a configuration that asks
// for the shared-memory view runs without one (the view is a Linux tool), a
// shipped name that another program holds open in the current directory is
// not replaced by the shipped file, and a name found nowhere names the
// program folder, where the shipped files are.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cellsim/library_fixture.h"

using namespace cellsim_test;
namespace fs = std::filesystem;

TEST_F(Conformance, AConfigurationThatAsksForTheViewRunsWithoutOneAndLogsTheRun) {
  std::string log = testing::TempDir() + "cellsim_events_" + std::to_string(ProcessId()) + ".jsonl";
  std::string view = "/cellsim-test-" + std::to_string(ProcessId());
  std::string path = RunOneLoggedMacro(log, view);
  ASSERT_FALSE(HasFailure());
  CellSnapshot s = Snap();
  EXPECT_EQ(s.pallets[1].count, 1);
  EXPECT_EQ(s.pallets[1].kinds[0], 2);
  EXPECT_EQ(s.writerPid, ProcessId());

  ASSERT_EQ(l.klvConfigClear(), 0);
  std::ifstream in(log, std::ios::binary);
  std::string line, events;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}') << "lines end in \\n alone, as on Linux";
    size_t at = line.find("\"event\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    events += line.substr(at + 9, line.find('"', at + 9) - at - 9) + " ";
  }
  EXPECT_EQ(events,
            "load script switches arrive switches macro_start pick switches place macro_end end ");
  in.close();
  std::remove(log.c_str());
  std::remove(path.c_str());
}

TEST_F(Conformance, AShippedNameHeldByAnotherProgramHereIsNotReplacedByTheShippedOne) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("cellsim_held_" + std::to_string(ProcessId()));
  fs::remove_all(dir);
  ASSERT_TRUE(fs::create_directories(dir));
  const fs::path here = dir / "config_6an.klc";
  std::ofstream(here, std::ios::binary) << "[ei]\n";  // no robot: unlike the shipped one
  HANDLE held = CreateFileA(here.string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LoadShippedNameIn(dir), 2010);
  EXPECT_EQ(Describe(2010),
            "Cannot open the configuration file config_6an.klc: The file is open in another "
            "program.");
  EXPECT_EQ(Snap().configured, 0);
  CloseHandle(held);

  ASSERT_EQ(LoadShippedNameIn(dir), 0) << Describe(2010);
  KlvHandle none = 77;
  ASSERT_EQ(l.klvRobotHandleGet(1, &none), 0);
  EXPECT_EQ(none, 0) << "the file here was read, not the shipped one";
  ASSERT_EQ(l.klvConfigClear(), 0);
  fs::remove_all(dir);
}

TEST_F(Conformance, ANameFoundNowhereNamesTheProgramFolder) {
  std::string library = CELLSIM_LIBRARY;
  for (char& c : library) {
    if (c == '/') c = '\\';
  }
  char full[MAX_PATH];
  ASSERT_GT(GetFullPathNameA(library.c_str(), sizeof full, full, nullptr), 0u);
  std::string folder = fs::path(full).parent_path().string();
  EXPECT_EQ(l.klvConfigFileLoad("no_such_file.klc"), 2010);
  EXPECT_EQ(Describe(2010),
            "Cannot open the configuration file no_such_file.klc: No such file or directory "
            "(looked in the current directory and in " +
                folder + ").");
}
