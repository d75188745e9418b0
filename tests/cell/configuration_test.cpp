/*
 * Tests the Load Configuration button handler on a form bound to FakeRobotLibrary. The handler
 * makes ten library calls in the order of kConfigurationCalls and stops at the first failure, with
 * one report box. Each test presses the button and checks the recorded calls, the box, LastStatus
 * and three label captions. PanelCalls leaves out the description lookups of a report. Where the
 * sequence stops decides which labels changed: the Ei label after port info, the robot label after
 * the aux output count, and the script label after the script is assigned.
 */
#include <cstring>
#include <functional>

#include "tests/cell/cell_fixture.h"

namespace {

// The full call order of a press that succeeds.
const std::vector<std::string> kConfigurationCalls = {
    "klvConfigFileLoad",     "klvLptEiHandleGet",         "klvLptEiPortInfoGet",
    "klvRobotHandleGet",     "klvRobotNameSizeOf",        "klvRobotNameGet",
    "klvRobotServoCountGet", "klvRobotAuxOutputCountGet", "klvRobotScriptFileAssign",
    "klvRobotRestart",
};

const char kEiInfoAtStart[] = "Ei not enabled.";
const char kRobotInfoAtStart[] = "Robot not built.";
const char kScriptAtStart[] = "Script not assigned.";

// These captions are built from the port, IRQ and handles set in SetUp and from the robot data
// FakeRobotLibrary reports.
const char kEiInfo[] = "Ei enabled. LPT3 - IRQ5";
const char kRobotInfo[] = "Robot built.\n Name: Braco1\n Servos: 5\n AuxOutputs: 2";
const char kScriptAssigned[] = "Script assigned to robot.\n tarefa3.klv";

class ConfigurationTest : public CellTest {
 protected:
  void SetUp() override {
    CellTest::SetUp();
    // Every test relies on these values, both in the expected captions and in the arguments
    // checked.
    fake.lptNumber = 3;
    fake.irqNumber = 5;
    fake.eiHandle = 0x11;
    fake.robotHandle = 0x22;
  }
  void Press() { form->bnLoadConfiguration->Click(); }
};

// One place the sequence can stop, and everything that stop must leave behind.
struct StopRow {
  const char* label;
  std::function<void(FakeRobotLibrary&)> script;
  size_t callsMade;  // configuration calls up to and including the stop
  std::string box;   // empty: no box
  StatusCode lastStatus;
  // Whether each label must show its filled-in text rather than the start text.
  bool eiChanged, robotChanged, scriptChanged;
};

TEST_F(ConfigurationTest, OutcomeByStep) {
  auto failing = [](const char* entry, StatusCode status) {
    return [=](FakeRobotLibrary& f) { f.statuses[entry] = status; };
  };
  // A zero handle with status 0 also stops the sequence, but its box has a plain text and no KLV
  // code, and LastStatus stays 0. A negative status is shown as written, for example KLV_-48.
  const StopRow rows[] = {
      {"1", failing("klvConfigFileLoad", 41), 1,
       LibraryReport("Error loading configuration file.", 41), 41, false, false, false},
      {"2", failing("klvLptEiHandleGet", 42), 2, LibraryReport("Error getting Ei handle.", 42), 42,
       false, false, false},
      {"2 no Ei", [](FakeRobotLibrary& f) { f.eiHandle = 0; }, 2, "Ei does not exist.", 0, false,
       false, false},
      {"3", failing("klvLptEiPortInfoGet", 43), 3,
       LibraryReport("Error getting Ei port information.", 43), 43, false, false, false},
      {"5", failing("klvRobotHandleGet", 45), 4, LibraryReport("Error getting robot handle.", 45),
       45, true, false, false},
      {"5 no robot", [](FakeRobotLibrary& f) { f.robotHandle = 0; }, 4, "Robot does not exist.", 0,
       true, false, false},
      {"6", failing("klvRobotNameSizeOf", 46), 5,
       LibraryReport("Error getting size of robot name.", 46), 46, true, false, false},
      {"7", failing("klvRobotNameGet", 47), 6, LibraryReport("Error getting robot name.", 47), 47,
       true, false, false},
      {"8", failing("klvRobotServoCountGet", -48), 7,
       LibraryReport("Error getting robot's servo count.", -48), -48, true, false, false},
      {"9", failing("klvRobotAuxOutputCountGet", 49), 8,
       LibraryReport("Error getting robot's aux output count.", 49), 49, true, false, false},
      {"11", failing("klvRobotScriptFileAssign", 51), 9,
       LibraryReport("Error assigning script tarefa3.klv.", 51), 51, true, true, false},
      {"13", failing("klvRobotRestart", 53), 10, LibraryReport("Error restarting robot.", 53), 53,
       true, true, true},
      {"none", [](FakeRobotLibrary&) {}, 10, "", 0, true, true, true},
  };

  for (const StopRow& row : rows) {
    SCOPED_TRACE(std::string("stop at step ") + row.label);
    // Each row starts from the start captions, default handles, no failing statuses, no calls and
    // no boxes, so rows do not depend on one another.
    form->lbEiInfo->SetCaption(kEiInfoAtStart);
    form->lbRobotInfo->SetCaption(kRobotInfoAtStart);
    form->lbScriptAssigned->SetCaption(kScriptAtStart);
    fake.statuses.clear();
    fake.eiHandle = 0x11;
    fake.robotHandle = 0x22;
    // The script is applied before the calls are cleared, so only the press is recorded.
    row.script(fake);
    fake.ClearCalls();
    desktop.boxes.clear();
    // A sentinel, so a row expecting 0 proves the handler itself wrote the status.
    A::LastStatus(*form) = 12345;

    Press();

    // The expected calls are the first callsMade entries of the full order.
    const std::vector<std::string> expectedCalls(kConfigurationCalls.begin(),
                                                 kConfigurationCalls.begin() + row.callsMade);
    EXPECT_EQ(PanelCalls(), expectedCalls);
    if (row.box.empty()) {
      EXPECT_TRUE(desktop.boxes.empty());
    } else {
      ASSERT_EQ(desktop.boxes.size(), 1u);
      EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
      EXPECT_EQ(desktop.boxes[0].text, row.box);
      EXPECT_EQ(desktop.boxes[0].style, kReportStyle);
      EXPECT_EQ(desktop.boxes[0].owner, nullptr);
    }
    EXPECT_EQ(A::LastStatus(*form), row.lastStatus);
    EXPECT_EQ(form->lbEiInfo->Caption(), row.eiChanged ? kEiInfo : kEiInfoAtStart);
    EXPECT_EQ(form->lbRobotInfo->Caption(), row.robotChanged ? kRobotInfo : kRobotInfoAtStart);
    EXPECT_EQ(form->lbScriptAssigned->Caption(),
              row.scriptChanged ? kScriptAssigned : kScriptAtStart);
  }
}

TEST_F(ConfigurationTest, SuccessPassesTheFileNamesAndHandles) {
  Press();

  ASSERT_EQ(fake.CallNames(), kConfigurationCalls);
  const std::vector<FakeCall>& c = fake.calls;
  EXPECT_EQ(c[0].Text(0), "config_6an.klc");
  // The Ei and robot handle lookups both get 1 as their first argument; every later call gets the
  // robot handle 0x22.
  EXPECT_EQ(c[1].Int(0), 1);
  EXPECT_EQ(c[2].Int(0), 0x11);
  EXPECT_EQ(c[3].Int(0), 1);
  for (size_t i = 4; i < c.size(); ++i) EXPECT_EQ(c[i].Int(0), 0x22) << c[i].name;
  // The name is fetched into a buffer of exactly the reported size.
  EXPECT_EQ(c[5].Int(2), static_cast<int32_t>(std::strlen("Braco1") + 1));
  // The script is passed as the second argument, after the robot handle.
  EXPECT_EQ(c[8].Text(1), "tarefa3.klv");

  EXPECT_EQ(A::EiHandle(*form), 0x11);
  EXPECT_EQ(A::RobotHandle(*form), 0x22);
  EXPECT_EQ(A::LastStatus(*form), 0);
  EXPECT_EQ(form->lbEiInfo->Caption(), kEiInfo);
  EXPECT_EQ(form->lbRobotInfo->Caption(), kRobotInfo);
  EXPECT_EQ(form->lbScriptAssigned->Caption(), kScriptAssigned);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(desktop.repaintCount, 0);  // the handler forces no repaint
}

// Nothing is cached between presses: every step runs again and rewrites all three labels.
TEST_F(ConfigurationTest, SecondPressRunsEveryStepAgain) {
  Press();
  fake.ClearCalls();
  form->lbEiInfo->SetCaption("x");
  form->lbRobotInfo->SetCaption("y");
  form->lbScriptAssigned->SetCaption("z");

  Press();

  EXPECT_EQ(fake.CallNames(), kConfigurationCalls);
  EXPECT_EQ(form->lbEiInfo->Caption(), kEiInfo);
  EXPECT_EQ(form->lbRobotInfo->Caption(), kRobotInfo);
  EXPECT_EQ(form->lbScriptAssigned->Caption(), kScriptAssigned);
  EXPECT_TRUE(desktop.boxes.empty());
}

// The handle the library wrote before failing with 9 is kept in the form, and LastStatus holds 9.
TEST_F(ConfigurationTest, FailedHandleFetchKeepsWhatTheLibraryWrote) {
  Press();
  fake.on.klvRobotHandleGet = [](int32_t, KlvHandle* robot) {
    *robot = 0x77;
    return 9;
  };
  Press();
  EXPECT_EQ(A::RobotHandle(*form), 0x77);
  EXPECT_EQ(A::LastStatus(*form), 9);
}

// Robot names that the label cannot simply show: each must leave the sequence
// running to its end with the name cut safely, or fail its step with a box.
struct NameRow {
  const char* label;
  std::string name;
  // No value means the fake's own reported size is used.
  std::optional<int32_t> size;
  // false makes the fake fill the buffer without a terminating zero.
  bool terminated;
  std::string nameLine;  // expected text between " Name: " and "\n Servos"
  bool fetched;          // klvRobotNameGet is called
};

TEST_F(ConfigurationTest, RobotNamesAreShownWithinTheirBuffer) {
  // A size of 0 or less skips the name fetch and shows an empty name. A size of 4 shows at most 4
  // characters, whether or not a terminator fits.
  const NameRow rows[] = {
      {"empty name", "", std::nullopt, true, "", true},
      {"size 0", "Braco1", 0, true, "", false},
      {"negative size", "Braco1", -4, true, "", false},
      {"no terminator in the buffer", "ABCDEFGH", 4, true, "ABCD", true},
      {"unterminated exact fit", "WXYZ", 4, false, "WXYZ", true},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.label);
    fake.robotName = row.name;
    fake.robotNameSize = row.size;
    fake.robotNameTerminated = row.terminated;
    fake.ClearCalls();
    desktop.boxes.clear();

    Press();

    // No row may raise a box or stop the sequence before the restart.
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_EQ(A::LastStatus(*form), 0);
    EXPECT_EQ(fake.CountOf("klvRobotNameGet"), row.fetched ? 1 : 0);
    EXPECT_EQ(fake.CountOf("klvRobotRestart"), 1);
    EXPECT_EQ(form->lbRobotInfo->Caption(),
              "Robot built.\n Name: " + row.nameLine + "\n Servos: 5\n AuxOutputs: 2");
  }
}

TEST_F(ConfigurationTest, LongRobotNameIsCutToMessageText) {
  fake.robotName = std::string(2000, 'n');
  Press();

  const std::string caption = form->lbRobotInfo->Caption();
  // The caption is cut to kMessageTextSize - 1 characters. "Robot built.\n Name: " takes 20 of
  // them, leaving kMessageTextSize - 21 n's, and the servo and aux output lines are lost. The
  // sequence still goes on.
  EXPECT_EQ(caption.size(), static_cast<size_t>(kMessageTextSize - 1));
  EXPECT_EQ(caption, "Robot built.\n Name: " + std::string(kMessageTextSize - 1 - 20, 'n'));
  EXPECT_EQ(fake.CountOf("klvRobotRestart"), 1);
  EXPECT_EQ(form->lbScriptAssigned->Caption(), kScriptAssigned);
}

TEST_F(ConfigurationTest, NameSizeTooLargeFailsTheNameStep) {
  // A reported size of 2^30 is rejected before klvRobotNameGet, so five calls are made. The box
  // has fixed text and no KLV code, and the Ei label is already updated while the robot label is
  // not.
  fake.robotNameSize = 1 << 30;
  Press();

  EXPECT_EQ(PanelCalls(),
            std::vector<std::string>(kConfigurationCalls.begin(), kConfigurationCalls.begin() + 5));
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, "Error getting robot name.\nThe robot name is too long.");
  EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
  EXPECT_EQ(form->lbEiInfo->Caption(), kEiInfo);
  EXPECT_EQ(form->lbRobotInfo->Caption(), kRobotInfoAtStart);
}

}  // namespace
