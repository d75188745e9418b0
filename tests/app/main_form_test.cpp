/*
 * Tests TMainForm: its designed layout, what FormCreate fills in and binds, the button wiring, and
 * the library release in the destroy handler. Each test constructs the form while the fixture's
 * TestDesktop and FakeRobotLibrary are live, then calls DoDestroy, which releases the library
 * FormCreate bound. TearDown unbinds and clears RobotApi again in case a test left a module bound.
 * MainFormAccess reads the form's private state. The last test runs in a child process, because a
 * start whose binding fails ends the process.
 */
#include "app/main_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/library_seam.h"
#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"
#include "tests/support/fake_robot_library.h"
#include "tests/support/main_form_access.h"

namespace {

class MainFormTest : public testing::Test {
 protected:
  void SetUp() override { RobotApi = {}; }
  void TearDown() override {
    UnbindRobotLibrary();
    RobotApi = {};
  }

  TestDesktop desktop;
  FakeRobotLibrary fake;
};

// One expected control. button false means the control must be a TLabel instead.
struct ControlRow {
  const char* name;
  bool button;
  int left, top, width, height;
  const char* caption;
};

// Rows are in the order of form.Controls(), which the layout test compares index by index.
const ControlRow kControlTable[] = {
    {"bnLoadConfiguration", true, 8, 16, 153, 25, "Carregar Configura\xE7\xE3o"},
    {"bnReadSwitch", true, 328, 16, 153, 25, "Ler Sensores e Executar"},
    {"lbEiInfo", false, 16, 45, 71, 13, "Ei not enabled."},
    {"lbRobotInfo", false, 16, 64, 72, 13, "Robot not built."},
    {"lbScriptAssigned", false, 16, 128, 93, 13, "Script not assigned."},
    {"lbSwitchRead", false, 336, 45, 77, 13, "Switch not read."},
    {"lbMacroRunning", false, 336, 96, 89, 13, "Macro not running."},
    {"Label1", false, 192, 88, 32, 13, "Label1"},
    {"Label2", false, 336, 136, 53, 13, "Rodando..."},
};

TEST_F(MainFormTest, WindowAtStartIsAsDesigned) {
  TMainForm form(nullptr);

  EXPECT_EQ(form.Caption(), "Trovik");
  EXPECT_EQ(form.Width, 570);
  EXPECT_EQ(form.Height, 235);
  EXPECT_EQ(form.ClientWidth, 562);
  EXPECT_EQ(form.ClientHeight, 208);
  EXPECT_EQ(form.Position, TPosition::poScreenCenter);
  EXPECT_EQ(form.Color, clBtnFace);
  EXPECT_EQ(form.Font.Name, "MS Sans Serif");
  EXPECT_EQ(form.Font.Height, 11);
  EXPECT_EQ(form.Font.Color, clWindowText);

  const TControl* fields[] = {form.bnLoadConfiguration, form.bnReadSwitch,     form.lbEiInfo,
                              form.lbRobotInfo,         form.lbScriptAssigned, form.lbSwitchRead,
                              form.lbMacroRunning,      form.Label1,           form.Label2};
  // The size is checked first so the indexed loop can never read past either list.
  ASSERT_EQ(form.Controls().size(), std::size(kControlTable));
  for (size_t i = 0; i < std::size(kControlTable); ++i) {
    const ControlRow& row = kControlTable[i];
    SCOPED_TRACE(row.name);
    const TControl* control = form.Controls()[i];
    EXPECT_EQ(control, fields[i]);
    EXPECT_EQ(control->Name(), row.name);
    // Together with the next check, each control must be exactly one of TButton or TLabel, as its
    // row says.
    EXPECT_EQ(dynamic_cast<const TButton*>(control) != nullptr, row.button);
    EXPECT_EQ(dynamic_cast<const TLabel*>(control) != nullptr, !row.button);
    EXPECT_EQ(control->Caption(), row.caption);  // the bytes, Windows-1252
    EXPECT_EQ(control->Left(), row.left);
    EXPECT_EQ(control->Top(), row.top);
    EXPECT_EQ(control->Width(), row.width);
    EXPECT_EQ(control->Height(), row.height);
    EXPECT_TRUE(control->Visible());
    if (auto* label = dynamic_cast<const TLabel*>(control)) {
      EXPECT_TRUE(label->AutoSize);
    }
  }

  EXPECT_EQ(form.bnLoadConfiguration->TabOrder, 0);
  EXPECT_EQ(form.bnReadSwitch->TabOrder, 1);

  // The running indicator: yellow, the window's face and size in red.
  EXPECT_EQ(form.Label2->Color(), clYellow);
  EXPECT_FALSE(form.Label2->ParentFont());
  EXPECT_EQ(form.Label2->Font().Name, "MS Sans Serif");
  EXPECT_EQ(form.Label2->Font().Height, 11);
  EXPECT_EQ(form.Label2->Font().Color, clRed);
  // Every control other than Label2 inherits the form's font and keeps the default text colour.
  for (const TControl* control : form.Controls()) {
    if (control == form.Label2) continue;
    EXPECT_TRUE(control->ParentFont()) << control->Name();
    EXPECT_EQ(control->Font().Color, clWindowText) << control->Name();
  }

  EXPECT_TRUE(desktop.boxes.empty());
  // DoDestroy runs the destroy handler, which releases the library that construction bound.
  form.DoDestroy();
}

TEST_F(MainFormTest, FormCreateFillsTheNamesAndBindsTheLibrary) {
  TMainForm form(nullptr);

  // These names are already set when the constructor returns, because FormCreate runs during
  // construction.
  EXPECT_STREQ(MainFormAccess::ConfigFileName(form), "config_6an.klc");
  EXPECT_STREQ(MainFormAccess::ScriptFileName(form), "tarefa3.klv");
  const char* const names[kMacroCount] = {
      "pega_esteira",       "descanso_carga",     "descanso",           "pega_buffer",
      "leva_buffer",        "leva_palet1",        "leva_palet2",        "leva_palet3",
      "leva_buffer_palet1", "leva_buffer_palet2", "leva_buffer_palet3", "sem_vaga",
      "vaga_palet1",        "vaga_palet2",        "vaga_palet3",
  };
  for (int i = 0; i < kMacroCount; ++i) {
    EXPECT_STREQ(MainFormAccess::MacroNames(form)[i], names[i]) << i;
  }
  // The macro enum indexes MacroNames directly. For example, kVagaPalet1 is position 12 in the
  // list above, so kVagaPalet1 + 2 is 14, "vaga_palet3".
  EXPECT_STREQ(MainFormAccess::MacroNames(form)[kLevaBufferPalet1], "leva_buffer_palet1");
  EXPECT_STREQ(MainFormAccess::MacroNames(form)[kVagaPalet1 + 2], "vaga_palet3");

  EXPECT_EQ(MainFormAccess::LastStatus(form), 0);
  EXPECT_NE(RobotApi.Module, nullptr);
  // Binding asks the library for its version exactly once.
  EXPECT_EQ(fake.CountOf("klvVersionGet"), 1);
  // The rest of the window state starts empty.
  EXPECT_STREQ(MainFormAccess::MessageText(form), "");
  EXPECT_EQ(MainFormAccess::SwitchNumber(form), 0);
  EXPECT_EQ(MainFormAccess::EiHandle(form), 0);
  EXPECT_EQ(MainFormAccess::RobotHandle(form), 0);
  form.DoDestroy();
}

TEST_F(MainFormTest, ConstructionResetsTheSortStateAfterFormCreate) {
  PanelSort.BufferCount = 3;
  PanelSort.BufferedPallet1 = 1;
  PanelSort.BufferedPallet2 = 2;
  PanelSort.BufferedPallet3 = 3;
  PanelSort.WaitState = 4;
  // FormCreate sees the old state; the reset comes after it.
  int32_t seenInCreate = -1;
  // The hook runs while FormCreate binds, so it captures PanelSort as FormCreate sees it. It still
  // reports LIB_EXPECTED_VERSION, so binding completes without the mismatch prompt.
  fake.on.klvVersionGet = [&](int32_t* version) {
    seenInCreate = PanelSort.BufferCount;
    *version = LIB_EXPECTED_VERSION;
    return 0;
  };
  TMainForm form(nullptr);
  // FormCreate saw the old count of 3, but after construction every field is 0, so the reset
  // follows FormCreate.
  EXPECT_EQ(seenInCreate, 3);
  EXPECT_EQ(PanelSort.BufferCount, 0);
  EXPECT_EQ(PanelSort.BufferedPallet1, 0);
  EXPECT_EQ(PanelSort.BufferedPallet2, 0);
  EXPECT_EQ(PanelSort.BufferedPallet3, 0);
  EXPECT_EQ(PanelSort.WaitState, 0);
  form.DoDestroy();
}

TEST_F(MainFormTest, ButtonsRunTheirHandlers) {
  TMainForm form(nullptr);
  // This drops the calls made during construction, so the counts below belong to the clicks alone.
  fake.ClearCalls();
  form.bnLoadConfiguration->Click();
  ASSERT_GE(fake.CountOf("klvConfigFileLoad"), 1);
  EXPECT_EQ(fake.CallsOf("klvConfigFileLoad")[0].Text(0), "config_6an.klc");

  // The cycle ends at its first failing call, reported once.
  fake.statuses["klvScriptMacroExecute"] = 3;
  desktop.boxes.clear();
  form.bnReadSwitch->Click();
  // Exactly one macro call and one box show that the read cycle stops at the failing call instead
  // of going on.
  EXPECT_EQ(fake.CountOf("klvScriptMacroExecute"), 1);
  EXPECT_EQ(desktop.boxes.size(), 1u);
  form.DoDestroy();
}

TEST_F(MainFormTest, FormDestroyReleasesTheLibraryQuietly) {
  TMainForm form(nullptr);
  // Read after construction, so the difference measures only the release done by DoDestroy.
  const int released = InProcessLibraryReleaseCount();
  form.DoDestroy();
  EXPECT_EQ(InProcessLibraryReleaseCount(), released + 1);
  EXPECT_EQ(RobotApi.Module, nullptr);
  // A successful release leaves LastStatus at 0 and shows nothing.
  EXPECT_EQ(MainFormAccess::LastStatus(form), 0);
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(MainFormTest, FailedReleaseIsReported) {
  TMainForm form(nullptr);
  // A handle the loader does not know: the release fails.
  int notALibrary = 0;
  // The real module is kept so it can be put back afterwards, letting TearDown unbind the library
  // that was actually loaded.
  HMODULE bound = RobotApi.Module;
  RobotApi.Module = reinterpret_cast<HMODULE>(&notALibrary);
  form.DoDestroy();
  // The failed release sets LastStatus to 1, and the report carries code KLV_1 with the
  // description the library gives for 1.
  EXPECT_EQ(MainFormAccess::LastStatus(form), 1);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(
      desktop.boxes[0].text,
      "Error freeing DLL.\nKelvo Error Code: KLV_1\nError Description: " + fake.Description(1));
  EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
  RobotApi.Module = bound;
}

// --- Starts that end the process -----------------------------------------

TestDesktop* exitDesktop = nullptr;
// Set in the child process for CheckBoxesAtExit, which takes no arguments.
std::string expectedBoxText;

// Prints a fixed line only when exactly one box has the expected text, caption "Kelvo Error" and
// style 0x2010. Otherwise it prints the count and the first text, so a mismatch shows what was
// actually seen.
void CheckBoxesAtExit() {
  const auto& boxes = exitDesktop->boxes;
  if (boxes.size() == 1 && boxes[0].text == expectedBoxText && boxes[0].caption == "Kelvo Error" &&
      boxes[0].style == 0x2010u) {
    std::fprintf(stderr, "one expected box\n");
  } else {
    std::fprintf(stderr, "%zu boxes, first: [%s]\n", boxes.size(),
                 boxes.empty() ? "" : boxes[0].text.c_str());
  }
}

TEST(FailedStart, LibraryWithAMissingEntryIsReportedWithItsDescriptionAndExits1) {
  // std::_Exit(2) skips atexit handlers. Exit code 1 with "one expected box" can therefore only
  // come from the constructor ending the process through exit(1). A missing klvRobotHalt gives
  // KLV_1005, and its description still resolves because the other entries stay bound.
  EXPECT_EXIT(
      {
        TestDesktop desktop;
        FakeRobotLibrary fake;
        fake.missing = {"klvRobotHalt"};
        exitDesktop = &desktop;
        expectedBoxText =
            "Error initializing DLL.\nKelvo Error Code: KLV_1005\nError Description: " +
            fake.Description(1005);
        std::atexit(CheckBoxesAtExit);
        TMainForm form(nullptr);
        std::_Exit(2);
      },
      testing::ExitedWithCode(1), "one expected box");
}

}  // namespace
