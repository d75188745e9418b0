// The configuration sequence: load the cell configuration, identify the Ei and
// the robot, show what was found, assign the script and restart the robot.
// Every step is one library call; the sequence stops at the first failure.
#include "cell/configuration.h"

#include <cstdio>
#include <new>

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
void LoadConfiguration(CellState& state, const CellLabels& labels) {
  int32_t lptNumber = 0;
  int32_t irqNumber = 0;
  int32_t nameSize = 0;
  int32_t servoCount = 0;
  int32_t auxOutputCount = 0;
  int32_t nameWritten = 0;  // written by the name fetch, never read

  state.LastStatus = RobotApi.klvConfigFileLoad(state.ConfigFileName);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error loading configuration file.", state.LastStatus);
    return;
  }

  state.LastStatus = RobotApi.klvLptEiHandleGet(1, &state.EiHandle);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting Ei handle.", state.LastStatus);
    return;
  }
  if (state.EiHandle == 0) {
    ReportError("Ei does not exist.");
    return;
  }

  state.LastStatus = RobotApi.klvLptEiPortInfoGet(state.EiHandle, &lptNumber, &irqNumber);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting Ei port information.", state.LastStatus);
    return;
  }

  std::snprintf(state.MessageText, sizeof state.MessageText, "Ei enabled. LPT%d - IRQ%d", lptNumber,
                irqNumber);
  labels.lbEiInfo->SetCaption(state.MessageText);

  state.LastStatus = RobotApi.klvRobotHandleGet(1, &state.RobotHandle);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting robot handle.", state.LastStatus);
    return;
  }
  if (state.RobotHandle == 0) {
    ReportError("Robot does not exist.");
    return;
  }

  state.LastStatus = RobotApi.klvRobotNameSizeOf(state.RobotHandle, &nameSize);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting size of robot name.", state.LastStatus);
    return;
  }

  // The name buffer has exactly the reported size. A size of 0 or less holds
  // no name at all: the name is shown empty and not fetched, since there is
  // no buffer to fetch it into. The buffer starts zero-filled, so a library
  // that answers 0 without writing gives an empty name.
  char* name = nullptr;
  if (nameSize > 0) {
    if (nameSize <= kMaxRobotNameSize) name = new (std::nothrow) char[nameSize]();
    if (name == nullptr) {
      ReportError("Error getting robot name.\nThe robot name is too long.");
      return;
    }
    state.LastStatus = RobotApi.klvRobotNameGet(state.RobotHandle, name, nameSize, &nameWritten);
    if (state.LastStatus != 0) {
      ReportLibraryError("Error getting robot name.", state.LastStatus);
      delete[] name;
      return;
    }
  }

  state.LastStatus = RobotApi.klvRobotServoCountGet(state.RobotHandle, &servoCount);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting robot's servo count.", state.LastStatus);
    delete[] name;
    return;
  }

  state.LastStatus = RobotApi.klvRobotAuxOutputCountGet(state.RobotHandle, &auxOutputCount);
  if (state.LastStatus != 0) {
    ReportLibraryError("Error getting robot's aux output count.", state.LastStatus);
    delete[] name;
    return;
  }

  // The name is read up to its terminator but never past its buffer, so a
  // name that the library left unterminated is shown cut at the buffer's end.
  std::snprintf(state.MessageText, sizeof state.MessageText,
                "Robot built.\n Name: %.*s\n Servos: %d\n AuxOutputs: %d",
                name != nullptr ? static_cast<int>(nameSize) : 0, name != nullptr ? name : "",
                servoCount, auxOutputCount);
  labels.lbRobotInfo->SetCaption(state.MessageText);
  delete[] name;

  state.LastStatus = RobotApi.klvRobotScriptFileAssign(state.RobotHandle, state.ScriptFileName);
  if (state.LastStatus != 0) {
    std::snprintf(state.MessageText, sizeof state.MessageText, "Error assigning script %.*s.",
                  static_cast<int>(sizeof state.ScriptFileName), state.ScriptFileName);
    ReportLibraryError(state.MessageText, state.LastStatus);
    return;
  }

  std::snprintf(state.MessageText, sizeof state.MessageText, "Script assigned to robot.\n %.*s",
                static_cast<int>(sizeof state.ScriptFileName), state.ScriptFileName);
  labels.lbScriptAssigned->SetCaption(state.MessageText);

  state.LastStatus = RobotApi.klvRobotRestart(state.RobotHandle);
  if (state.LastStatus != 0) ReportLibraryError("Error restarting robot.", state.LastStatus);
}
