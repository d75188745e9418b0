#include "sensors/read_switch.h"

#include <cstdio>

#include "platform/panel_names.h"
#include "platform/winapi.h"
#include "report/report.h"
#include "robotlib/robot_api.h"

namespace {

constexpr int32_t kTimeoutMs = 9000;  // reached only when the wait is greater than this
constexpr int kTextSize = 256;

// One library report with "<format> <switch number>" as its context.
void ReportSwitchError(const char* format, int32_t switchNumber, StatusCode status) {
  char text[kTextSize];
  std::snprintf(text, sizeof text, format, switchNumber);
  ReportLibraryError(text, status);
}

}  // namespace

int32_t ReadSwitch(KlvHandle eiHandle, int32_t switchNumber) {
  char text[kTextSize];
  int32_t elapsedMs = 0;
  int32_t notedMod = 0;
  int32_t latestMod = 0;
  int32_t responding = 0;
  int32_t value = 0;

  StatusCode status = RobotApi.klvSwitchModGet(eiHandle, switchNumber, &notedMod);
  if (status != 0) {
    ReportSwitchError("Error reading mod for switch %d.", switchNumber, status);
    return -1;
  }

  // Poll until the library has refreshed the switch: its mod value changes.
  do {
    Sleep(kSwitchPollMs);
    elapsedMs += static_cast<int32_t>(kSwitchPollMs);

    status = RobotApi.klvLptEiResponding(&responding);
    if (status != 0) {
      ReportLibraryError("Error checking status of Ei.", status);
      return -1;
    }
    if (responding == 0) {
      std::snprintf(text, sizeof text, "%s%s", kEiNotRespondingText, kEiNotRespondingAdvice);
      // Every answer but Cancel, a failed box (0) included, goes on polling.
      if (MessageBoxA(nullptr, text, kErrorCaption, kSwitchPromptStyle) == IDCANCEL) return -1;
    }

    if (elapsedMs > kTimeoutMs) {
      std::snprintf(text, sizeof text,
                    "%s %d."
                    "\nSwitch mod not updated within maximum timeout period.",
                    kSwitchTimeoutText, switchNumber);
      // Only Retry goes on; the mod read of this poll follows at once.
      if (MessageBoxA(nullptr, text, kErrorCaption, kSwitchPromptStyle) != IDRETRY) return -1;
      elapsedMs = 0;
    }

    status = RobotApi.klvSwitchModGet(eiHandle, switchNumber, &latestMod);
    if (status != 0) {
      ReportSwitchError("Error reading mod for switch %d.", switchNumber, status);
      return -1;
    }
  } while (latestMod == notedMod);

  status = RobotApi.klvSwitchValueGet(eiHandle, switchNumber, &value);
  if (status != 0) {
    ReportSwitchError("Error reading value for switch %d.", switchNumber, status);
    return -1;
  }
  return value;
}
