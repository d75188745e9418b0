// A main window bound to the recording fake on the headless desktop, and the
// texts that the panel's boxes are expected to hold.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/testing/test_desktop.h"
#include "tests/support/fake_robot_library.h"
#include "tests/support/main_form_access.h"

using A = MainFormAccess;

// The full text of a library report whose description lookup succeeds, with
// the description the fake gives.
inline std::string LibraryReport(const std::string& context, StatusCode status) {
  return context + "\nKelvo Error Code: KLV_" + std::to_string(status) +
         "\nError Description: Fake description " + std::to_string(status);
}

inline constexpr UINT kReportStyle = 0x2010;  // MB_OK | MB_ICONERROR | MB_TASKMODAL

// The headless desktop, also telling the test about control changes.
class CellDesktop : public TestDesktop {
 public:
  std::function<void(TControl&)> onControlChanged;
  void ControlChanged(TControl& control) override {
    if (onControlChanged) onControlChanged(control);
  }
};

class CellTest : public testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TMainForm>(nullptr);
    ASSERT_EQ(A::LastStatus(*form), 0) << "the form did not bind to the fake";
    fake.ClearCalls();
    desktop.boxes.clear();
  }
  void TearDown() override {
    if (form) form->DoDestroy();
  }

  // The calls the panel made itself, without the report's description lookups.
  std::vector<std::string> PanelCalls() const {
    std::vector<std::string> names;
    for (const FakeCall& call : fake.calls) {
      if (call.name != "klvErrMsgSizeOf" && call.name != "klvErrMsgGet") names.push_back(call.name);
    }
    return names;
  }

  CellDesktop desktop;
  FakeRobotLibrary fake;
  std::unique_ptr<TMainForm> form;
};
