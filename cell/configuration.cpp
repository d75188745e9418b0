// The configuration sequence: load the cell configuration, identify the Ei and
// the robot, show what was found, assign the script and restart the robot.
// Every step is one library call; the sequence stops at the first failure.
#include <cstdio>
#include <new>

#include "app/main_form.h"
#include "report/report.h"
#include "robotlib/robot_api.h"

namespace {

// Largest robot name buffer the sequence allocates. The label shows at most
// MessageText's 767 characters anyway; a larger reported size is taken as a
// library fault and fails the name step instead of allocating it.
constexpr int32_t kMaxRobotNameSize = 64 * 1024;

}  // namespace

// Label texts are formatted into MessageText with snprintf: a text longer
// than 767 characters is cut there, never written past it.
void TMainForm::bnLoadConfigurationClick(TObject* /*Sender*/) {
  int32_t lptNumber = 0;
  int32_t irqNumber = 0;
  int32_t nameSize = 0;
  int32_t servoCount = 0;
  int32_t auxOutputCount = 0;
  int32_t nameWritten = 0;  // written by the name fetch, never read

  LastStatus = RobotApi.klvConfigFileLoad(ConfigFileName);
  if (LastStatus != 0) {
    ReportLibraryError("Error loading configuration file.", LastStatus);
    return;
  }

  LastStatus = RobotApi.klvLptEiHandleGet(1, &EiHandle);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting Ei handle.", LastStatus);
    return;
  }
  if (EiHandle == 0) {
    ReportError("Ei does not exist.");
    return;
  }

  LastStatus = RobotApi.klvLptEiPortInfoGet(EiHandle, &lptNumber, &irqNumber);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting Ei port information.", LastStatus);
    return;
  }

  std::snprintf(MessageText, sizeof MessageText, "Ei enabled. LPT%d - IRQ%d", lptNumber, irqNumber);
  lbEiInfo->SetCaption(MessageText);

  LastStatus = RobotApi.klvRobotHandleGet(1, &RobotHandle);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting robot handle.", LastStatus);
    return;
  }
  if (RobotHandle == 0) {
    ReportError("Robot does not exist.");
    return;
  }

  LastStatus = RobotApi.klvRobotNameSizeOf(RobotHandle, &nameSize);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting size of robot name.", LastStatus);
    return;
  }

  // The name buffer has exactly the reported size. A size of 0 or less holds
  // no name at all: the name is shown empty and not fetched, since there is
  // no buffer to fetch it into.
  char* name = nullptr;
  if (nameSize > 0) {
    if (nameSize <= kMaxRobotNameSize) name = new (std::nothrow) char[nameSize];
    if (name == nullptr) {
      ReportError("Error getting robot name.\nThe robot name is too long.");
      return;
    }
    LastStatus = RobotApi.klvRobotNameGet(RobotHandle, name, nameSize, &nameWritten);
    if (LastStatus != 0) {
      ReportLibraryError("Error getting robot name.", LastStatus);
      delete[] name;
      return;
    }
  }

  LastStatus = RobotApi.klvRobotServoCountGet(RobotHandle, &servoCount);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting robot's servo count.", LastStatus);
    delete[] name;
    return;
  }

  LastStatus = RobotApi.klvRobotAuxOutputCountGet(RobotHandle, &auxOutputCount);
  if (LastStatus != 0) {
    ReportLibraryError("Error getting robot's aux output count.", LastStatus);
    delete[] name;
    return;
  }

  // The name is read up to its terminator but never past its buffer, so a
  // name that the library left unterminated is shown cut at the buffer's end.
  std::snprintf(MessageText, sizeof MessageText,
                "Robot built.\n Name: %.*s\n Servos: %d\n AuxOutputs: %d",
                name != nullptr ? static_cast<int>(nameSize) : 0, name != nullptr ? name : "",
                servoCount, auxOutputCount);
  lbRobotInfo->SetCaption(MessageText);
  delete[] name;

  LastStatus = RobotApi.klvRobotScriptFileAssign(RobotHandle, ScriptFileName);
  if (LastStatus != 0) {
    std::snprintf(MessageText, sizeof MessageText, "Error assigning script %.*s.",
                  static_cast<int>(sizeof ScriptFileName), ScriptFileName);
    ReportLibraryError(MessageText, LastStatus);
    return;
  }

  std::snprintf(MessageText, sizeof MessageText, "Script assigned to robot.\n %.*s",
                static_cast<int>(sizeof ScriptFileName), ScriptFileName);
  lbScriptAssigned->SetCaption(MessageText);

  LastStatus = RobotApi.klvRobotRestart(RobotHandle);
  if (LastStatus != 0) ReportLibraryError("Error restarting robot.", LastStatus);
}
