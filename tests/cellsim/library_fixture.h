// The built library as the tests of its exports load it, the way the panel
// does (by path, each export looked up by name), and the fixture those
// tests share: the driven clock, no injected faults, no configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cellsim/cellsim_api.h"
#include "robotlib/klv_api.h"
#include "tests/cellsim/test_host.h"

namespace cellsim_test {

struct Lib {
  void* handle = nullptr;
  std::string error;  // why it could not be loaded
#define SLOT(name, params) name##_fn* name = nullptr;
  KLV_ENTRY_POINTS(SLOT)
#undef SLOT
  decltype(&cellsimSnapshotGet) snapshot = nullptr;
  decltype(&cellsimClockUseDriven) useDriven = nullptr;
  decltype(&cellsimClockAdvance) advance = nullptr;
  decltype(&cellsimClockNow) now = nullptr;
  decltype(&cellsimFaultInject) inject = nullptr;
  decltype(&cellsimEiDropAfter) dropEi = nullptr;
  decltype(&cellsimFaultClear) clearFaults = nullptr;
};

inline Lib& Loaded() {
  static Lib lib = [] {
    Lib l;
    l.handle = OpenLibrary(CELLSIM_LIBRARY);
    if (!l.handle) {
      l.error = LoadError();
      return l;
    }
    auto find = [&](const char* name) { return FindExport(l.handle, name); };
#define RESOLVE(name, params) l.name = reinterpret_cast<name##_fn*>(find(#name));
    KLV_ENTRY_POINTS(RESOLVE)
#undef RESOLVE
    l.snapshot = reinterpret_cast<decltype(l.snapshot)>(find("cellsimSnapshotGet"));
    l.useDriven = reinterpret_cast<decltype(l.useDriven)>(find("cellsimClockUseDriven"));
    l.advance = reinterpret_cast<decltype(l.advance)>(find("cellsimClockAdvance"));
    l.now = reinterpret_cast<decltype(l.now)>(find("cellsimClockNow"));
    l.inject = reinterpret_cast<decltype(l.inject)>(find("cellsimFaultInject"));
    l.dropEi = reinterpret_cast<decltype(l.dropEi)>(find("cellsimEiDropAfter"));
    l.clearFaults = reinterpret_cast<decltype(l.clearFaults)>(find("cellsimFaultClear"));
    return l;
  }();
  return lib;
}

inline std::string Describe(StatusCode status) {
  Lib& l = Loaded();
  int32_t size = 0;
  if (l.klvErrMsgSizeOf(status, &size) != 0 || size <= 0) return "<no size>";
  std::string buffer(static_cast<size_t>(size), 'X');
  int32_t written = 0;
  if (l.klvErrMsgGet(status, buffer.data(), size, &written) != 0) return "<no text>";
  EXPECT_EQ(buffer.back(), '\0') << "the text ends with its NUL inside the size";
  return std::string(buffer.c_str());
}

class Conformance : public testing::Test {
 protected:
  Lib& l = Loaded();
  KlvHandle ei = 0;
  KlvHandle robot = 0;

  void SetUp() override {
    ASSERT_NE(l.handle, nullptr) << l.error;
    ASSERT_EQ(l.useDriven(1), 0);
    ASSERT_EQ(l.clearFaults(), 0);
    ASSERT_EQ(l.klvConfigClear(), 0);
  }

  void LoadShipped() {
    ASSERT_EQ(l.klvConfigFileLoad("config_6an.klc"), 0)
        << Describe(2010) << " / " << Describe(2011);
    ASSERT_EQ(l.klvLptEiHandleGet(1, &ei), 0);
    ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);
    ASSERT_NE(ei, 0);
    ASSERT_NE(robot, 0);
  }

  void Advance(int32_t ms) { ASSERT_EQ(l.advance(ms), 0); }

  int32_t Running() {
    int32_t running = -1;
    EXPECT_EQ(l.klvScriptRunning(robot, &running), 0);
    return running;
  }

  // Runs a macro until the world says it has stopped, in 500 ms steps,
  // without the status query (which a test may want to see first).
  void RunToEnd(const char* macro) {
    EXPECT_EQ(l.klvScriptMacroExecute(robot, macro, 1), 0) << macro;
    int polls = 0;
    do {
      Advance(500);
      ++polls;
    } while (Snap().running == 1 && polls < 10000);
  }

  CellSnapshot Snap() {
    CellSnapshot s;
    EXPECT_EQ(l.snapshot(&s, sizeof s), 0);
    return s;
  }

  // Loads the shipped configuration's name with dir as the current
  // directory, where a file of that name comes before the shipped one.
  StatusCode LoadShippedNameIn(const std::filesystem::path& dir) {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    StatusCode status = l.klvConfigFileLoad("config_6an.klc");
    std::filesystem::current_path(old);
    return status;
  }

  std::string WriteTemp(const std::string& name, const std::string& text) {
    std::string path = testing::TempDir() + "cellsim_" + std::to_string(ProcessId()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A two-part cell with its event log at log and its view asked for under
  // view; one macro carries the first part to pallet 2. The configuration's
  // path (for the test to remove).
  std::string RunOneLoggedMacro(const std::string& log, const std::string& view) {
    std::string path = WriteTemp("logged.klc",
                                 "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 100\n"
                                 "[cell]\nparts = 2\narrival_ms = 100\n[log]\nevents = " +
                                     log + "\n[view]\npublish = on\nname = " + view + "\n");
    EXPECT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2013) << Describe(2014);
    EXPECT_EQ(l.klvRobotHandleGet(1, &robot), 0);
    EXPECT_EQ(l.klvRobotScriptAssign(
                  robot, "macro m\n  move a 50\n  pick conveyor\n  place pallet 2\nend\n"),
              0);
    Advance(200);
    RunToEnd("m");
    return path;
  }
};

}  // namespace cellsim_test
