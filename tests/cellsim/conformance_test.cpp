// The built library, loaded by path as the panel loads it: its exports,
// the answers the panel relies on, the status texts, the error paths of the
// files, the syntax-error and cell-fault reports, fault injection, calls
// from two threads. The same on Linux and Windows; what only one of them
// has is in conformance_posix_test.cpp and conformance_win32_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cellsim/library_fixture.h"
#include "tests/support/json_text.h"

using namespace cellsim_test;
namespace fs = std::filesystem;

TEST_F(Conformance, ExportsAllEntryPointsAndTheExpectedVersion) {
  int missing = 0;
// KLV_ENTRY_POINTS expands CHECK_SLOT once per listed entry point, and each expansion tests that
// entry point's slot for null. Counting the misses instead of asserting lets one run name every
// entry point the library lacks, not only the first.
#define CHECK_SLOT(name, params)               \
  if (l.name == nullptr) {                     \
    ADD_FAILURE() << #name " is not exported"; \
    ++missing;                                 \
  }
  KLV_ENTRY_POINTS(CHECK_SLOT)
#undef CHECK_SLOT
  EXPECT_EQ(missing, 0);
  // The snapshot and fault-injection slots are checked here by name as well, beside the list
  // expanded above.
  EXPECT_NE(l.snapshot, nullptr);
  EXPECT_NE(l.inject, nullptr);
  int32_t version = 0;
  ASSERT_EQ(l.klvVersionGet(&version), 0);
  // The version is compared exactly, so any change to the value the library reports must be
  // matched here.
  EXPECT_EQ(version, 0x00021700);
}

TEST_F(Conformance, StatusDescriptionsAreNulTerminatedAndCoverEveryCode) {
  EXPECT_EQ(Describe(0), "No error.");
  EXPECT_NE(Describe(1004).find("not found or could not be loaded"), std::string::npos);
  EXPECT_NE(Describe(1005).find("entry point is missing"), std::string::npos);
  EXPECT_NE(Describe(2050).find("simulated cell does not support"), std::string::npos);
  // Codes with no text of their own get a generic sentence with the code in decimal. The two
  // extremes of int32 check that the number is printed whole and with its sign, -2147483648
  // included.
  EXPECT_EQ(Describe(123456), "Unknown status code 123456.");
  EXPECT_EQ(Describe(INT_MIN), "Unknown status code -2147483648.");
  EXPECT_EQ(Describe(INT_MAX), "Unknown status code 2147483647.");
  // Each listed code must have a text of its own. The check only looks for the word "Unknown", so
  // any text that lacks it passes.
  for (StatusCode code : {2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2010, 2011, 2012,
                          2013, 2014, 2020, 2021, 2022, 2023, 2024, 2025, 2030, 2060}) {
    EXPECT_EQ(Describe(code).find("Unknown"), std::string::npos) << code;
  }
  // A buffer too small: cut, terminated, and said so.
  char small[6];
  // The buffer is filled with 'X' first, so the EXPECT_STREQ below can only pass if the library
  // wrote the terminating NUL itself.
  std::memset(small, 'X', sizeof small);
  int32_t written = -1;
  // Six bytes hold five characters and the NUL: the text is cut to "The r", written reports 5, and
  // status 2005 says it was cut.
  EXPECT_EQ(l.klvErrMsgGet(1004, small, sizeof small, &written), 2005);
  EXPECT_STREQ(small, "The r");
  EXPECT_EQ(written, 5);
  // A size of zero (2007) and a null buffer (2004) answer with different statuses, so a caller can
  // tell the two mistakes apart.
  EXPECT_EQ(l.klvErrMsgGet(1004, small, 0, &written), 2007);
  EXPECT_EQ(l.klvErrMsgGet(1004, nullptr, 10, &written), 2004);
  EXPECT_EQ(l.klvErrMsgSizeOf(1004, nullptr), 2004);
}

TEST_F(Conformance, TheConfigurationSequenceGetsWhatThePanelShows) {
  KlvHandle h = 77;
  // Before any load, a handle query answers 2001.
  EXPECT_EQ(l.klvLptEiHandleGet(1, &h), 2001) << "no configuration yet";
  LoadShipped();
  KlvHandle other = 77;
  EXPECT_EQ(l.klvLptEiHandleGet(2, &other), 0);
  // An index with no Ei is not an error: the status is 0 and the handle 0. The preset 77 proves
  // the library wrote the 0, so a caller must check the handle as well as the status.
  EXPECT_EQ(other, 0) << "no such Ei: handle 0 with status 0";
  EXPECT_EQ(l.klvRobotHandleGet(2, &other), 0);
  EXPECT_EQ(other, 0);
  int32_t lpt = 0, irq = 0;
  ASSERT_EQ(l.klvLptEiPortInfoGet(ei, &lpt, &irq), 0);
  EXPECT_EQ(lpt, 1);
  EXPECT_EQ(irq, 7);
  // A handle other than the one LoadShipped set, here ei + 1, is refused with 2003.
  EXPECT_EQ(l.klvLptEiPortInfoGet(ei + 1, &lpt, &irq), 2003);
  int32_t size = 0;
  ASSERT_EQ(l.klvRobotNameSizeOf(robot, &size), 0);
  // The size counts the terminating NUL: "Braco 6AN" has nine characters, so the size is 10.
  EXPECT_EQ(size, 10);
  // The string is exactly the reported size and filled with 'X', so the library must put the NUL
  // in its last byte for the EXPECT_STREQ to match.
  std::string name(static_cast<size_t>(size), 'X');
  int32_t written = 0;
  ASSERT_EQ(l.klvRobotNameGet(robot, name.data(), size, &written), 0);
  EXPECT_STREQ(name.c_str(), "Braco 6AN");
  int32_t servos = 0, aux = 0;
  ASSERT_EQ(l.klvRobotServoCountGet(robot, &servos), 0);
  ASSERT_EQ(l.klvRobotAuxOutputCountGet(robot, &aux), 0);
  EXPECT_EQ(servos, 6);
  EXPECT_EQ(aux, 2);
  // On a failure, both script-file descriptions are printed, since the test cannot tell which of
  // the two the assign produced.
  EXPECT_EQ(l.klvRobotScriptFileAssign(robot, "tarefa3.klv"), 0)
      << Describe(2020) << Describe(2021);
  EXPECT_EQ(l.klvRobotRestart(robot), 0);
  // Handle 0 is never a robot and is answered with 2002.
  EXPECT_EQ(l.klvRobotRestart(0), 2002);
  int32_t listSize = 0;
  ASSERT_EQ(l.klvScriptMacroListSizeOf(robot, &listSize), 0);
  std::string list(static_cast<size_t>(listSize), '\0');
  ASSERT_EQ(l.klvScriptMacroListGet(robot, list.data(), listSize, &written), 0);
  // The name is searched with a newline on each side, so it must be a whole entry of the
  // newline-separated list, not the prefix of a longer name.
  EXPECT_NE(list.find("\nleva_buffer_palet3\n"), std::string::npos);
}

TEST_F(Conformance, AMacroStartsAndReturnsAtOnceAndRunsUntilItsEnd) {
  LoadShipped();
  ASSERT_EQ(l.klvRobotScriptFileAssign(robot, "tarefa3.klv"), 0);
  // Execute returns status 0 while the macro is still running, so the host polls for its end.
  ASSERT_EQ(l.klvScriptMacroExecute(robot, "descanso", 1), 0);
  EXPECT_EQ(Running(), 1) << "exactly 1 while it runs";
  // A second start while one macro runs is refused with 2024, and the first keeps running.
  EXPECT_EQ(l.klvScriptMacroExecute(robot, "descanso", 1), 2024) << "one macro at a time";
  int32_t line = 0;
  ASSERT_EQ(l.klvScriptLineCurGet(robot, &line), 0);
  EXPECT_GT(line, 0);
  int polls = 0;
  // The loop stops after 100 steps of 500 ms, so a macro that never ends fails the test instead of
  // hanging it.
  while (Running() == 1 && polls < 100) {
    Advance(500);
    ++polls;
  }
  EXPECT_EQ(Running(), 0);
  EXPECT_GE(polls, 2) << "descanso waits a second";
  int32_t syntax = -1;
  ASSERT_EQ(l.klvSyntaxErr(robot, &syntax), 0);
  EXPECT_EQ(syntax, 0);
  // Mode 0 is refused with 2025 after the earlier macro has ended, so the refusal is about the
  // mode, not a busy robot.
  EXPECT_EQ(l.klvScriptMacroExecute(robot, "descanso", 0), 2025) << "only mode 1";
  EXPECT_EQ(l.klvScriptMacroExecute(robot, "no_such_macro", 1), 2023);
  // The description quotes the macro name the host asked for.
  EXPECT_NE(Describe(2023).find("'no_such_macro'"), std::string::npos) << Describe(2023);
  EXPECT_EQ(l.klvScriptMacroExecute(0, "descanso", 1), 2002);
}

TEST_F(Conformance, ModValuesChangeWithinOneScanWhileTheEiWorksAndNotWhileItIsDown) {
  LoadShipped();
  for (int sw = 1; sw <= 7; ++sw) {
    int32_t first = 0, later = 0;
    ASSERT_EQ(l.klvSwitchModGet(ei, sw, &first), 0);
    // One step of the scan period must change every switch's mod, so a host that waits for a
    // change sees one within a scan.
    Advance(20);  // the shipped scan period
    ASSERT_EQ(l.klvSwitchModGet(ei, sw, &later), 0);
    EXPECT_NE(first, later) << "switch " << sw;
  }
  int32_t mod = 0;
  // Switch numbers run from 1 to 7: 0 and 8 answer 2006, and Ei handle 0 answers 2003.
  EXPECT_EQ(l.klvSwitchModGet(ei, 8, &mod), 2006);
  EXPECT_EQ(l.klvSwitchModGet(ei, 0, &mod), 2006);
  EXPECT_EQ(l.klvSwitchModGet(0, 1, &mod), 2003);

  // Right after dropEi, the Ei reports that it is not responding.
  ASSERT_EQ(l.dropEi(0, 1000), 0);
  int32_t responding = -1, before = 0, after = 0;
  ASSERT_EQ(l.klvLptEiResponding(&responding), 0);
  EXPECT_EQ(responding, 0);
  ASSERT_EQ(l.klvSwitchModGet(ei, 1, &before), 0);
  // While it is down, 900 ms pass with no scan, so the mod stays as it was.
  Advance(900);
  ASSERT_EQ(l.klvSwitchModGet(ei, 1, &after), 0);
  EXPECT_EQ(before, after) << "no scans while the Ei is down";
  // A further 120 ms, 1020 ms in all since the drop, bring the Ei back, and its scans change the
  // mod again.
  Advance(120);
  ASSERT_EQ(l.klvLptEiResponding(&responding), 0);
  EXPECT_EQ(responding, 1);
  ASSERT_EQ(l.klvSwitchModGet(ei, 1, &after), 0);
  EXPECT_NE(before, after);
}

// The snapshot says where the host waits: the switch whose mod it asked for
// last, or the macro it started or polls; a new configuration has seen
// neither. Failed calls with a bad switch change nothing.
TEST_F(Conformance, TheSnapshotSaysWhereTheHostWaits) {
  LoadShipped();
  ASSERT_EQ(l.klvRobotScriptFileAssign(robot, "tarefa3.klv"), 0);
  EXPECT_EQ(Snap().hostSwitch, 0);
  EXPECT_EQ(Snap().hostPollsMacro, 0);
  int32_t mod = 0, running = 0;
  // Each step is a call plus the snapshot's two host fields expected after it. The steps run in
  // order, so each expectation also depends on the steps before it.
  const struct {
    const char* what;
    std::function<StatusCode()> call;
    int32_t hostSwitch, hostPollsMacro;
  } steps[] = {
      {"switch 3's mod", [&] { return l.klvSwitchModGet(ei, 3, &mod); }, 3, 0},
      {"no switch 8", [&] { return l.klvSwitchModGet(ei, 8, &mod) == 2006 ? 0 : 1; }, 3, 0},
      {"a macro started", [&] { return l.klvScriptMacroExecute(robot, "descanso", 1); }, 0, 1},
      {"switch 5's mod", [&] { return l.klvSwitchModGet(ei, 5, &mod); }, 5, 0},
      {"the running check", [&] { return l.klvScriptRunning(robot, &running); }, 0, 1},
  };
  for (const auto& step : steps) {
    // SCOPED_TRACE puts the step's name into any failure message inside this iteration.
    SCOPED_TRACE(step.what);
    // The "no switch 8" step maps the expected 2006 to 0, so this assert passes while the next
    // checks show the refused call left hostSwitch at 3.
    ASSERT_EQ(step.call(), 0);
    const CellSnapshot s = Snap();
    EXPECT_EQ(s.hostSwitch, step.hostSwitch);
    EXPECT_EQ(s.hostPollsMacro, step.hostPollsMacro);
  }
  // A fresh load clears both fields, whatever the previous run left.
  LoadShipped();
  EXPECT_EQ(Snap().hostSwitch, 0);
  EXPECT_EQ(Snap().hostPollsMacro, 0);
}

TEST_F(Conformance, SwitchValuesShowThePartAndThePallets) {
  LoadShipped();
  ASSERT_EQ(l.klvRobotScriptFileAssign(robot, "tarefa3.klv"), 0);
  // With the first part due at 1500 ms, the further 20 ms let one scan see it.
  Advance(1500 + 20);  // the first part, and a scan after it
  CellSnapshot s = Snap();
  ASSERT_NE(s.conveyorPart, 0);
  for (int sw = 1; sw <= 7; ++sw) {
    int32_t value = -1;
    ASSERT_EQ(l.klvSwitchValueGet(ei, sw, &value), 0);
    // Only the switch whose number equals conveyorPart reads 1; every other switch reads 0.
    EXPECT_EQ(value, sw == s.conveyorPart ? 1 : 0) << "switch " << sw;
  }
}

// Each case is a broken configuration text paired with the line its error must name.
TEST_F(Conformance, ABrokenConfigurationNamesFileAndLineAndKeepsThePreviousOne) {
  LoadShipped();
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"[ei]\nlpt = 9\n", 2},
      {"# fine\n\n[robot]\nservo = x min 0 max 1 home 5 speed 1\n", 4},
      {"[cell]\nparts = 1 2 0\n", 2},
      {"[nonsense]\n", 1},
  };
  for (const Case& c : cases) {
    std::string path = WriteTemp("broken.klc", c.text);
    EXPECT_EQ(l.klvConfigFileLoad(path.c_str()), 2011) << c.text;
    std::string d = Describe(2011);
    EXPECT_NE(d.find(path), std::string::npos) << d;
    EXPECT_NE(d.find("line " + std::to_string(c.line) + ":"), std::string::npos) << d;
    std::remove(path.c_str());
  }
  // A missing path, a bare name not found, and a directory all answer 2010. Only the bare name's
  // description mentions the current directory.
  EXPECT_EQ(l.klvConfigFileLoad("/nonexistent/dir/x.klc"), 2010);
  EXPECT_NE(Describe(2010).find("/nonexistent/dir/x.klc"), std::string::npos);
  EXPECT_EQ(l.klvConfigFileLoad("no_such_file.klc"), 2010);
  EXPECT_NE(Describe(2010).find("current directory"), std::string::npos) << Describe(2010);
  EXPECT_EQ(l.klvConfigFileLoad(testing::TempDir().c_str()), 2010) << "a directory is no file";
  // The shipped configuration is still the one in use.
  int32_t servos = 0;
  EXPECT_EQ(l.klvRobotServoCountGet(robot, &servos), 0);
  EXPECT_EQ(servos, 6);
  std::string config(64, '\0');
  int32_t written = 0;
  // After all these failed loads, the configuration name is still the shipped one.
  ASSERT_EQ(l.klvConfigNameGet(config.data(), 64, &written), 0);
  EXPECT_STREQ(config.c_str(), "config_6an.klc");
}

TEST_F(Conformance, ABrokenScriptFailsTheAssignWithItsLine) {
  LoadShipped();
  std::string path = WriteTemp("broken.klv", "macro a\n  wait 1\nend\nwait 2\n");
  EXPECT_EQ(l.klvRobotScriptFileAssign(robot, path.c_str()), 2021);
  EXPECT_NE(Describe(2021).find("line 4:"), std::string::npos) << Describe(2021);
  EXPECT_EQ(l.klvRobotScriptFileAssign(robot, "no_such_script.klv"), 2020);
  std::remove(path.c_str());
}

TEST_F(Conformance, AMeasuredDurationOfAMacroTheScriptLacksFailsTheAssignAtItsLine) {
  const std::string cell =
      "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 100\n[cell]\nparts = 2\n"
      "[timing]\nm = 500\n";
  const std::string script = WriteTemp("timed.klv", "macro m\n  wait 10\nend\n");
  struct Case {
    const char* more;
    int32_t status;
    const char* says;
  } cases[] = {
      {"", 0, nullptr},
      {"nope = 100 +- 5\n", 2011, "line 8: [timing] names macro 'nope', which the script "},
      {"\n# measured\nM = 100\n", 2011, "line 10: [timing] names macro 'M', which the script "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    const std::string config = WriteTemp("timed.klc", cell + c.more);
    // The load succeeds even when [timing] names an unknown macro. The mismatch is found only when
    // a script is assigned, and it is reported as a configuration error, 2011.
    ASSERT_EQ(l.klvConfigFileLoad(config.c_str()), 0) << Describe(2011);
    // The handle is fetched again after each load, so the assign goes to the robot of the
    // configuration just loaded.
    ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);
    EXPECT_EQ(l.klvRobotScriptFileAssign(robot, script.c_str()), c.status);
    if (c.says != nullptr) {
      const std::string d = Describe(2011);
      // The description names the configuration file and the line, then ends with the script's
      // path.
      EXPECT_NE(d.find("Configuration error in " + config + ", " + c.says + script),
                std::string::npos)
          << d;
    }
    std::remove(config.c_str());
  }
  std::remove(script.c_str());
}

TEST_F(Conformance, ASyntaxErrorIsReportedThroughTheSyntaxEntryPoints) {
  LoadShipped();
  // The assign accepts a script with an unknown statement; the error is found only when macro m
  // runs.
  ASSERT_EQ(l.klvRobotScriptAssign(robot,
                                   "macro m\n  move base 30\n  jump 3\n  move base 90\nend\n"
                                   "macro fine\n  wait 10\nend\n"),
            0);
  RunToEnd("m");
  int32_t flag = 0, row = 0, col = 0;
  ASSERT_EQ(l.klvSyntaxErr(robot, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(l.klvSyntaxErrRowGet(robot, &row), 0);
  ASSERT_EQ(l.klvSyntaxErrColGet(robot, &col), 0);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 3);
  int32_t size = 0, written = 0;
  ASSERT_EQ(l.klvSyntaxErrTokenSizeOf(robot, &size), 0);
  std::string token(static_cast<size_t>(size), '\0');
  ASSERT_EQ(l.klvSyntaxErrTokenGet(robot, token.data(), size, &written), 0);
  EXPECT_STREQ(token.c_str(), "jump");
  ASSERT_EQ(l.klvSyntaxErrNameSizeOf(robot, &size), 0);
  std::string name(static_cast<size_t>(size), '\0');
  ASSERT_EQ(l.klvSyntaxErrNameGet(robot, name.data(), size, &written), 0);
  EXPECT_STREQ(name.c_str(), "m");
  EXPECT_EQ(Snap().servos[0].position, 30) << "the statements before it ran";
  RunToEnd("fine");
  ASSERT_EQ(l.klvSyntaxErr(robot, &flag), 0);
  EXPECT_EQ(flag, 0) << "reset when a macro starts";
  int32_t ok = -1;
  // The first text is rejected (ok 0). The second, whose call names the existing macro fine,
  // passes (ok 1).
  ASSERT_EQ(l.klvScriptLinesSyntaxCheck(robot, "wait 5\nmove base 500\n", &ok), 0);
  EXPECT_EQ(ok, 0);
  ASSERT_EQ(l.klvScriptLinesSyntaxCheck(robot, "wait 5\ncall fine\n", &ok), 0);
  EXPECT_EQ(ok, 1);
}

TEST_F(Conformance, ACellFaultFailsTheNextStatusQueryOnceAndKeepsThePart) {
  LoadShipped();
  ASSERT_EQ(l.klvRobotScriptAssign(robot,
                                   "macro grab\n  pick conveyor\nend\n"
                                   "macro drop_full\n  place buffer\nend\n"),
            0);
  // The fault does not fail RunToEnd; it is held for the next status query.
  RunToEnd("grab");  // no part on the belt before 1500 ms: fault
  int32_t running = -1;
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 2030);
  std::string d = Describe(2030);
  EXPECT_NE(d.find("no part there"), std::string::npos) << d;
  // The description names the macro and the line of the pick. A script given as text is named
  // "(text)".
  EXPECT_NE(d.find("macro grab, (text) line 2"), std::string::npos) << d;
  // The fault is reported once, and the macro has ended.
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 0) << "reported once";
  EXPECT_EQ(running, 0);

  // After 2000 ms a part is on the belt, so the second grab succeeds and fills the gripper.
  Advance(2000);
  RunToEnd("grab");
  EXPECT_EQ(Running(), 0);
  CellSnapshot s = Snap();
  EXPECT_NE(s.gripperPart, 0);
  // A grab into a full gripper faults, and the part already held is not lost.
  RunToEnd("grab");  // gripper full
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 2030);
  EXPECT_NE(s.gripperPart, 0);
  EXPECT_EQ(Snap().gripperPart, s.gripperPart) << "the part stays in the gripper";
}

TEST_F(Conformance, InjectedFaultsFailAfterTheirCountOnceOrFromThenOn) {
  LoadShipped();
  int32_t running = 0;
  // With count 2 and mode 0, two calls of klvScriptRunning succeed, the third fails, and later
  // ones succeed again.
  ASSERT_EQ(l.inject("klvScriptRunning", 2, 0), 0);
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 0);
  int32_t version = 0;
  // Calls to other entry points do not count toward klvScriptRunning's count.
  EXPECT_EQ(l.klvVersionGet(&version), 0) << "other entry points do not count";
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 0);
  EXPECT_EQ(l.klvScriptRunning(robot, &running), CELLSIM_STATUS_INJECTED);
  EXPECT_NE(Describe(CELLSIM_STATUS_INJECTED).find("klvScriptRunning"), std::string::npos);
  EXPECT_EQ(l.klvScriptRunning(robot, &running), 0) << "once";

  // With "*" every entry point counts: the version call is the first, the running query fails, and
  // with mode 1 every call after it fails too.
  ASSERT_EQ(l.inject("*", 1, 1), 0);
  EXPECT_EQ(l.klvVersionGet(&version), 0);
  EXPECT_EQ(l.klvScriptRunning(robot, &running), CELLSIM_STATUS_INJECTED);
  EXPECT_EQ(l.klvVersionGet(&version), CELLSIM_STATUS_INJECTED) << "from then on";
  // clearFaults removes the rule, and calls succeed again.
  ASSERT_EQ(l.clearFaults(), 0);
  EXPECT_EQ(l.klvVersionGet(&version), 0);
  // A name that is not an entry point is refused with 2006.
  EXPECT_EQ(l.inject("klvNoSuchThing", 1, 0), 2006);

  // From the configuration.
  std::string path =
      WriteTemp("inject.klc", "[ei]\n[robot]\n[faults]\ninject = klvSwitchModGet 1 once\n");
  // The [faults] line reads like inject(name, 1, once): one good call, one failure, then good
  // calls again.
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0);
  ASSERT_EQ(l.klvLptEiHandleGet(1, &ei), 0);
  int32_t mod = 0;
  EXPECT_EQ(l.klvSwitchModGet(ei, 1, &mod), 0);
  EXPECT_EQ(l.klvSwitchModGet(ei, 1, &mod), CELLSIM_STATUS_INJECTED);
  EXPECT_EQ(l.klvSwitchModGet(ei, 1, &mod), 0);
  std::remove(path.c_str());
}

TEST_F(Conformance, TheDrivenClockMovesSimulatedTimeByTheTimeScale) {
  std::string path = WriteTemp("scale.klc", "[ei]\n[simulation]\ntime_scale = 2.5\n");
  // With time_scale 2.5, Advance(400) moves simulated time by 1000 ms.
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0);
  int64_t t0 = -1, t1 = -1;
  ASSERT_EQ(l.now(&t0), 0);
  EXPECT_EQ(t0, 0);
  Advance(400);
  ASSERT_EQ(l.now(&t1), 0);
  EXPECT_EQ(t1, 1000);
  // A negative step is refused with 2006.
  EXPECT_EQ(l.advance(-1), 2006);
  ASSERT_EQ(l.useDriven(0), 0);
  // After useDriven(0) the clock runs by itself, and stepping it is refused with 2025.
  EXPECT_EQ(l.advance(10), 2025) << "advancing needs the driven clock";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(l.now(&t1), 0);
  // 20 ms of real sleep give at least 50 ms at the 2.5 scale. Only a lower bound is checked, since
  // a sleep can last longer.
  EXPECT_GE(t1, 1000 + 50) << "the monotonic clock runs at the scale too";
  std::remove(path.c_str());
}

TEST_F(Conformance, TheOtherEntryPointsAnswerWithinTheModel) {
  LoadShipped();
  int32_t v = 0;
  // Entry points outside the model answer 2050.
  EXPECT_EQ(l.klvAdcValueGet(ei, 1, &v), 2050);
  EXPECT_EQ(l.klvRobotCreate("x", &v), 2050);
  ASSERT_EQ(l.klvLptEiFreqGet(ei, &v), 0);
  EXPECT_EQ(v, 50);
  ASSERT_EQ(l.klvAuxOutputSet(robot, 2, 1), 0);
  ASSERT_EQ(l.klvAuxOutputGet(robot, 2, &v), 0);
  EXPECT_EQ(v, 1);
  // The shipped robot has two auxiliary outputs, so output 3 is refused with 2006.
  EXPECT_EQ(l.klvAuxOutputSet(robot, 3, 1), 2006);
  ASSERT_EQ(l.klvServoPropertyGet(robot, 3, 3, &v), 0);
  EXPECT_EQ(v, 90) << "elbow home";
  // Property 5 of a servo cannot be set and answers 2008.
  EXPECT_EQ(l.klvServoPropertySet(robot, 3, 5, 1), 2008);
  // At 120 per second, 250 ms bring the base from 0 to 30, and it is still moving, one phase.
  // After 300 ms more, 550 ms in all, the 500 ms the move needs have passed and it rests at 60.
  ASSERT_EQ(l.klvServoStartMoving(robot, 1, 60, 120), 0);  // base 0 -> 60 at 120/s
  Advance(250);
  ASSERT_EQ(l.klvServoPropertyGet(robot, 1, 5, &v), 0);
  EXPECT_EQ(v, 30);
  ASSERT_EQ(l.klvServoPhasesGet(robot, 1, &v), 0);
  EXPECT_EQ(v, 1);
  Advance(300);
  ASSERT_EQ(l.klvServoPropertyGet(robot, 1, 5, &v), 0);
  EXPECT_EQ(v, 60);
  // The modified flag is 0 right after a load and becomes 1 once the robot's name is changed.
  ASSERT_EQ(l.klvConfigModified(&v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(l.klvRobotNameSet(robot, "Outro"), 0);
  ASSERT_EQ(l.klvConfigModified(&v), 0);
  EXPECT_EQ(v, 1);
  std::string saved = testing::TempDir() + "cellsim_saved_" + std::to_string(ProcessId()) + ".klc";
  // The configuration is saved and loaded back, and the handle is fetched again for the reloaded
  // robot.
  ASSERT_EQ(l.klvConfigFileSave(saved.c_str()), 0);
  ASSERT_EQ(l.klvConfigFileLoad(saved.c_str()), 0);
  int32_t size = 0, written = 0;
  ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);
  ASSERT_EQ(l.klvRobotNameSizeOf(robot, &size), 0);
  std::string name(static_cast<size_t>(size), '\0');
  ASSERT_EQ(l.klvRobotNameGet(robot, name.data(), size, &written), 0);
  EXPECT_STREQ(name.c_str(), "Outro") << "the saved file loads back";
  std::remove(saved.c_str());

  // Pause holds a macro; halt stops it.
  ASSERT_EQ(l.klvRobotScriptAssign(robot, "macro w\n  wait 1000\nend\n"), 0);
  ASSERT_EQ(l.klvScriptMacroExecute(robot, "w", 1), 0);
  ASSERT_EQ(l.klvScriptPause(robot), 0);
  // While paused, even 5000 ms do not use up the one-second wait.
  Advance(5000);
  EXPECT_EQ(Running(), 1);
  ASSERT_EQ(l.klvScriptUnPause(robot), 0);
  // After unpausing, 999 ms still leave the macro running, so the paused time did not count toward
  // the wait. The halt then stops it at once.
  Advance(999);
  EXPECT_EQ(Running(), 1);
  ASSERT_EQ(l.klvScriptHalt(robot), 0);
  EXPECT_EQ(Running(), 0);
}

TEST_F(Conformance, TheEventLogLivesBesideItsConfigurationAndNeverOverwritesAnotherFile) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("cellsim_logdir_" + std::to_string(ProcessId()));
  ASSERT_TRUE(fs::create_directory(dir));
  std::string cell = "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 100\n[log]\nevents = ";
  std::string mine = (dir / "cell.klc").string(), foreign = (dir / "foreign.klc").string();
  // Both configurations name their log by a bare name, which is taken beside the configuration
  // file, not in the current directory.
  std::ofstream(mine) << cell << "run.jsonl\n";
  std::ofstream(foreign) << cell << "notes.txt\n";
  std::ofstream(dir / "notes.txt") << "the operator's notes\n";

  ASSERT_EQ(l.klvConfigFileLoad(mine.c_str()), 0) << Describe(2013);
  ASSERT_EQ(l.klvConfigClear(), 0);
  std::ifstream written(dir / "run.jsonl");
  std::string first;
  std::getline(written, first);
  EXPECT_EQ(first.rfind("{\"t\":0,\"event\":\"load\"", 0), 0u) << first;
  EXPECT_FALSE(fs::exists("run.jsonl")) << "not in the current directory";

  // A log name that points at an existing file which is not an event log makes the load fail with
  // 2013 and leaves that file unchanged.
  EXPECT_EQ(l.klvConfigFileLoad(foreign.c_str()), 2013);
  EXPECT_EQ(Describe(2013), "Cannot open the event log " + (dir / "notes.txt").string() +
                                ": the file is not an event log, and is left as it is.");
  std::ifstream notes(dir / "notes.txt");
  std::string kept;
  std::getline(notes, kept);
  EXPECT_EQ(kept, "the operator's notes");
  EXPECT_EQ(Snap().configured, 0);
  // Both streams are closed before the folder is removed, since a file that is still open can stop
  // the removal on Windows.
  notes.close();
  written.close();
  fs::remove_all(dir);
}

// A restart of the cell keeps the run before: after a clear, the earlier
// log is kept whole as NAME.1; a reload of the same configuration keeps the
// log it lets go of with its end line, written after it was renamed.
TEST_F(Conformance, ALoadKeepsTheEarlierRunsLogsWhole) {
  const std::string log = "restart_" + std::to_string(ProcessId()) + ".jsonl";
  const std::string logPath = testing::TempDir() + log;
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto kept = [&](int n) { return logPath + "." + std::to_string(n); };
  // Logs left by an earlier run of the test, live or kept, are removed first so the counts below
  // start clean.
  for (int n = 0; n <= 2; ++n) std::remove(n == 0 ? logPath.c_str() : kept(n).c_str());

  const std::string path =
      RunOneLoggedMacro(log, "/cellsim-test-restart-" + std::to_string(ProcessId()));
  // The clear ends the first run's log with its end line.
  ASSERT_EQ(l.klvConfigClear(), 0);
  const std::string first = read(logPath);
  ASSERT_EQ(first.rfind("{\"t\":0,\"event\":\"load\"", 0), 0u) << first;
  ASSERT_NE(first.find("\"event\":\"place\""), std::string::npos) << first;
  ASSERT_TRUE(first.ends_with(",\"event\":\"end\"}\n")) << first;

  // Loading again keeps the finished log whole as .1 and starts a new one.
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2013);
  EXPECT_EQ(read(kept(1)), first) << "the earlier run, whole";
  Advance(300);
  // The second reload shifts .1 to .2 and keeps the run that just ended as .1. That run lasted 300
  // ms, so its end line carries t 300.
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2013);
  EXPECT_EQ(read(kept(2)), first);
  const std::string second = read(kept(1));
  EXPECT_EQ(second.rfind("{\"t\":0,\"event\":\"load\"", 0), 0u) << second;
  EXPECT_NE(second.find("{\"t\":300,\"event\":\"end\"}\n"), std::string::npos)
      << "the reloaded run's end, in its kept log: " << second;
  ASSERT_EQ(l.klvConfigClear(), 0);
  const std::string third = read(logPath);
  EXPECT_EQ(third.rfind("{\"t\":0,\"event\":\"load\"", 0), 0u) << third;
  // Three runs give the live log, .1 and .2, and nothing more.
  EXPECT_FALSE(fs::exists(kept(3)));
  for (int n = 0; n <= 2; ++n) std::remove(n == 0 ? logPath.c_str() : kept(n).c_str());
  std::remove(path.c_str());
}

// Letting go of the log in an Ei outage (a clear here; an unload and a
// reload take the same path) ends it with the end line at the cell's time
// then, so that the outage still open has its length.
TEST_F(Conformance, TheEventLogEndsWithItsEndLineWhenLetGoOfInAnOutage) {
  const std::string log = "outage_" + std::to_string(ProcessId()) + ".jsonl";
  const std::string logPath = testing::TempDir() + log;
  const std::string path = WriteTemp(
      "outage.klc", "[ei]\n[robot]\n[faults]\nei_down = 1000 60000\n[log]\nevents = " + log + "\n");
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2013);
  ASSERT_EQ(l.klvLptEiHandleGet(1, &ei), 0);
  Advance(1500);
  int32_t responding = 1;
  ASSERT_EQ(l.klvLptEiResponding(&responding), 0);
  // By 1500 ms the Ei has been lost, and its loss is logged at t 1000.
  EXPECT_EQ(responding, 0);
  Advance(2500);  // the panel shows its prompt; one more check, then no calls
  ASSERT_EQ(l.klvLptEiResponding(&responding), 0);
  // The clear comes at 1500 + 2500 = 4000 ms, so the end line says t 4000 and follows the loss
  // directly, giving the open outage a length of 3000 ms.
  ASSERT_EQ(l.klvConfigClear(), 0);
  std::ifstream in(logPath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "{\"t\":1000,\"event\":\"ei_lost\"}");
  EXPECT_EQ(lines.back(), "{\"t\":4000,\"event\":\"end\"}");
  in.close();
  std::remove(logPath.c_str());
  std::remove(path.c_str());
}

TEST_F(Conformance, CallsFromTwoThreadsSeeTheCellWhole) {
  // One thread drives the cell as the panel does (clock steps, status
  // queries, macro starts); another takes snapshots and status queries at
  // the same time. Every snapshot must be one moment of the cell: every
  // part delivered is somewhere.
  std::string path = WriteTemp("threads.klc",
                               "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 1000\n"
                               "[cell]\nseed = 3\ncount = 400\narrival_ms = 30\n"
                               "replace_ms = 40\npallet2_capacity = 3\n");
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2011);
  ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);
  ASSERT_EQ(
      l.klvRobotScriptAssign(
          robot, "macro m\n  move a 50\n  pick conveyor\n  place pallet 2\n  move a 0\nend\n"),
      0);
  // The driver waits for watching, so its steps only begin once the main thread is about to take
  // snapshots.
  std::atomic<bool> done{false}, watching{false};
  std::thread driver([&] {
    while (!watching.load()) std::this_thread::yield();  // both threads at work
    // 20000 steps of 10 ms make 200 s of simulated time. The driver ignores the statuses and
    // starts the macro again whenever none is running.
    for (int i = 0; i < 20000; ++i) {
      l.advance(10);
      int32_t running = 1, responding = 0;
      l.klvLptEiResponding(&responding);
      if (l.klvScriptRunning(robot, &running) == 0 && running == 0) {
        l.klvScriptMacroExecute(robot, "m", 1);
      }
    }
    done = true;
  });
  int snapshots = 0, broken = 0;
  int32_t mod = 0;
  KlvHandle eiHandle = 0;
  l.klvLptEiHandleGet(1, &eiHandle);
  watching = true;
  while (!done.load()) {
    CellSnapshot s;
    // A snapshot call that fails is skipped, not counted.
    if (l.snapshot(&s, sizeof s) != 0) continue;
    l.klvSwitchModGet(eiHandle, 1, &mod);
    // Every delivered part must be in exactly one place: on the belt, in the gripper, in the
    // buffer, shipped, or on a pallet. A snapshot taken halfway through an update would break this
    // sum.
    int32_t held = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                   s.shippedMisplaced;
    for (const CellPallet& p : s.pallets) held += p.count;
    broken += held != s.partsDelivered;
    ++snapshots;
  }
  driver.join();
  EXPECT_EQ(broken, 0) << "of " << snapshots << " snapshots";
  EXPECT_GT(snapshots, 0);
  CellSnapshot end = Snap();
  // More than 100 parts shipped shows the cell really worked during the check.
  EXPECT_GT(end.shippedCorrect + end.shippedMisplaced, 100) << "the cell sorted parts meanwhile";
  std::remove(path.c_str());
}

TEST_F(Conformance, AShippedNameThatIsAFolderHereIsNotReplacedByTheShippedOne) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("cellsim_folder_" + std::to_string(ProcessId()));
  fs::remove_all(dir);
  // A folder under the shipped name stands in the directory used for the load.
  ASSERT_TRUE(fs::create_directories(dir / "config_6an.klc"));
  // The folder is not passed over for the shipped file in the data folder: the load fails with
  // 2010, and no configuration is left.
  EXPECT_EQ(LoadShippedNameIn(dir), 2010);
  EXPECT_EQ(Describe(2010), "Cannot open the configuration file config_6an.klc: Is a directory.");
  EXPECT_EQ(Snap().configured, 0);
  fs::remove_all(dir);
}

namespace {

// The absolute path the library gives for a file it read: the system's own
// resolution (links and dots resolved on Linux, the full path on Windows).
std::string Resolved(const fs::path& path) {
#ifdef _WIN32
  return fs::absolute(path).string();
#else
  // fs::canonical throws when the path does not exist, so it is used only on files the test has
  // made.
  return fs::canonical(path).string();
#endif
}

// The file is read in binary mode, so the comparisons are byte for byte. A file that cannot be
// opened gives an empty string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The files the host named, as the library found them: a bare name in the
// current directory, else in the library's data folder. The load line and a
// script line of the event log name each by its absolute path, and so does
// the snapshot; a script given as text has none; a name found nowhere is
// refused as before and leaves the log and the snapshot as they were.
TEST_F(Conformance, TheEventLogAndTheSnapshotNameTheFilesTheLibraryRead) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("cellsim_found_" + std::to_string(ProcessId()));
  fs::remove_all(dir);
  ASSERT_TRUE(fs::create_directory(dir));
  // The shipped configuration with its log switched on, and a script of
  // the shipped robot, both in the current directory.
  std::string config = FileText(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
  // The shipped configuration holds a commented-out "# events = " line; replacing it up to its
  // line end switches the log on as run.jsonl.
  const size_t at = config.find("# events = ");
  ASSERT_NE(at, std::string::npos);
  config.replace(at, config.find('\n', at) - at, "events = run.jsonl");
  std::ofstream(dir / "cell.klc", std::ios::binary) << config;
  std::ofstream(dir / "here.klv", std::ios::binary) << "macro m\nend\n";
  const std::string shippedScript = FileText(fs::path(CELLSIM_DATA_DIR) / "tarefa3.klv");

  const fs::path old = fs::current_path();
  fs::current_path(dir);
  // A bare name is found in the current directory, which is now dir.
  ASSERT_EQ(l.klvConfigFileLoad("cell.klc"), 0) << Describe(2010) << Describe(2013);
  const std::string configFile = Resolved(dir / "cell.klc");
  // The snapshot names the configuration by the same absolute path that Resolved gives.
  EXPECT_STREQ(Snap().configFile, configFile.c_str());
  EXPECT_STREQ(Snap().scriptFile, "") << "no script yet";
  ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);

  // Each assignment, and the script line it writes (none for a refusal).
  const struct {
    const char* name;  // the file's name, or null for a script given as text
    StatusCode status;
    std::string file;  // the snapshot's scriptFile after it
  } cases[] = {
      {"here.klv", 0, Resolved(dir / "here.klv")},
      {"tarefa3.klv", 0, ""},  // from the data folder: checked below
      {"missing.klv", 2020, ""},
      {nullptr, 0, ""},
  };
  std::string dataScript;
  std::vector<std::string> scriptLines;
  for (const auto& c : cases) {
    const std::string what = c.name ? c.name : "(text)";
    // The snapshot from before the call is kept so a refusal can be shown to leave scriptFile
    // unchanged.
    const CellSnapshot before = Snap();
    const StatusCode status = c.name ? l.klvRobotScriptFileAssign(robot, c.name)
                                     : l.klvRobotScriptAssign(robot, "macro t\nend\n");
    EXPECT_EQ(status, c.status) << what << ": " << Describe(status);
    const CellSnapshot after = Snap();
    // A refused assign writes no script line, so the loop moves on before adding an expected line.
    if (status != 0) {
      EXPECT_EQ(
          Describe(status).rfind(std::string("Cannot open the script file ") + c.name + ": ", 0),
          0u)
          << Describe(status);
      EXPECT_STREQ(after.scriptFile, before.scriptFile) << what << ": the script before stays";
      continue;
    }
    if (c.name && std::string(c.name) == "tarefa3.klv") {
      dataScript = after.scriptFile;
      EXPECT_TRUE(fs::path(dataScript).is_absolute()) << dataScript;
      // Its folder differs from the configuration's, so the script came from the data folder and
      // not from the current directory.
      EXPECT_NE(fs::path(dataScript).parent_path(), fs::path(configFile).parent_path());
      EXPECT_EQ(fs::path(dataScript).filename(), "tarefa3.klv");
      EXPECT_EQ(FileText(dataScript), shippedScript) << dataScript << " is the shipped script";
      scriptLines.push_back(",\"event\":\"script\",\"file\":\"" +
                            trovik_test::AsJsonText(dataScript) + "\"}");
    } else {
      EXPECT_STREQ(after.scriptFile, c.file.c_str()) << what;
      // A script given as text has no file field in its line.
      scriptLines.push_back(c.file.empty() ? std::string(",\"event\":\"script\"}")
                                           : ",\"event\":\"script\",\"file\":\"" +
                                                 trovik_test::AsJsonText(c.file) + "\"}");
    }
  }
  ASSERT_EQ(l.klvConfigClear(), 0);
  fs::current_path(old);

  std::ifstream in(dir / "run.jsonl", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  ASSERT_FALSE(lines.empty());
  // The load line names the configuration by its absolute path, written as JSON text.
  EXPECT_EQ(lines[0], "{\"t\":0,\"event\":\"load\",\"parts\":200,\"file\":\"" +
                          trovik_test::AsJsonText(configFile) + "\"}");
  std::vector<std::string> written;
  for (const std::string& line : lines) {
    // Each script line is cut at its first comma, which drops the time field before the
    // comparison.
    if (line.find(",\"event\":\"script\"") != std::string::npos)
      written.push_back(line.substr(line.find(',')));
  }
  EXPECT_EQ(written, scriptLines);

  // The shipped configuration's name, found nowhere but in the data folder.
  const fs::path empty = dir / "empty";
  ASSERT_TRUE(fs::create_directory(empty));
  // The directory is empty, so the shipped name can only be found in the data folder.
  ASSERT_EQ(LoadShippedNameIn(empty), 0) << Describe(2010);
  const std::string shipped = Snap().configFile;
  EXPECT_EQ(fs::path(shipped).filename(), "config_6an.klc");
  EXPECT_EQ(FileText(shipped), FileText(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc")) << shipped;
  // The shipped configuration and the shipped script come from the same data folder.
  EXPECT_EQ(fs::path(shipped).parent_path(), fs::path(dataScript).parent_path());
  // And a name found nowhere: refused as before, the loaded one stays.
  EXPECT_EQ(l.klvConfigFileLoad("nowhere.klc"), 2010);
  EXPECT_EQ(Describe(2010).rfind("Cannot open the configuration file nowhere.klc: ", 0), 0u)
      << Describe(2010);
  // After the refusal, the snapshot still names the shipped configuration.
  EXPECT_STREQ(Snap().configFile, shipped.c_str());
  fs::remove_all(dir);
}
