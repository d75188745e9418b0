// Records every call the panel makes through RobotApi: the bound slots are
// swapped for thunks that note the call and forward it to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "robotlib/klv_api.h"

struct RecordedCall {
  std::string name;
  std::vector<int32_t> numbers;  // the by-value integer arguments, in order
  std::string text;              // the first text argument, if any
  DWORD lastSleepMs;             // the desktop's last sleep before the call
};

// Swaps the slots of the bound library for recording thunks (once per
// binding); calls are appended to calls. Restore puts the library's own
// slots back.
class CallRecorder {
 public:
  void Install();
  void Restore();
  // Called from the desktop's sleep hook.
  void NoteSleep(DWORD ms) { lastSleepMs = ms; }

  std::vector<RecordedCall> calls;
  DWORD lastSleepMs = 0;
};
