/*
 * Each way the panel ends writes the recorder's end record, then returns the matching exit code.
 */
#include "app/panel_end.h"

#include "recorder/recorder.h"
#include "robotlib/robot_api.h"

int PanelEndClosed() {
  RecorderEnd(0, 0);
  return 0;
}

int PanelEndFailed() {
  RecorderEnd(1, 0);
  return 1;
}

int PanelEndOnSignal(int signal, bool (*destroyWindow)(void* context), void* context) {
  // The library is released here only when no window was destroyed and it is still bound.
  if (!destroyWindow(context) && RobotApi.Module != nullptr) UnbindRobotLibrary();
  const int exitCode = 128 + signal;
  RecorderEnd(exitCode, signal);
  return exitCode;
}
