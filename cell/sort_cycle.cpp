// The sort cycle: read the seven switches, choose the next macro, run it, wait
// until it has stopped and show whether the script had a syntax error; again
// and again until a library call fails or the operator gives up on the Ei.
#include <cstdio>
#include <cstring>

#include "app/main_form.h"
#include "platform/winapi.h"
#include "report/report.h"
#include "robotlib/robot_api.h"
#include "sensors/read_switch.h"

namespace {

constexpr int32_t kSwitchCount = 7;
constexpr DWORD kCompletionPollMs = 500;
constexpr UINT kEiPromptStyle = MB_RETRYCANCEL | MB_ICONERROR;  // 0x15, application-modal
constexpr int kTextSize = 256;

}  // namespace

// Never returns to the message loop between iterations; between library
// calls the cycle only sleeps. Every text goes through snprintf into its
// 256-byte buffer and is cut there when too long.
void TMainForm::bnReadSwitchClick(TObject* /*Sender*/) {
  char text[kTextSize];
  char macroName[kMacroNameSize];
  int32_t responding = 0;
  int32_t running = 0;
  int32_t syntaxError = 0;

  for (;;) {
    Label2->SetVisible(false);

    // A failed read counts as an open switch; the sweep always reads all seven.
    int32_t SensorWord = 0;
    for (int32_t n = 1; n <= kSwitchCount; ++n) {
      if (ReadSwitch(EiHandle, n) == 1) SensorWord |= 1 << (n - 1);
    }

    std::snprintf(text, sizeof text, "Switch %d read.\n Value = %d", SwitchNumber, SensorWord);
    lbSwitchRead->SetCaption(text);

    std::snprintf(macroName, sizeof macroName, "%s", ChooseMacro(SensorWord));

    LastStatus = RobotApi.klvScriptMacroExecute(RobotHandle, macroName, 1);
    if (LastStatus != 0) {
      std::snprintf(text, sizeof text, "Error executing macro [%s].", macroName);
      ReportLibraryError(text, LastStatus);
      return;
    }

    std::snprintf(text, sizeof text, "Executando opera\xE7\xE3o \"%s\".", macroName);
    lbMacroRunning->SetCaption(text);
    Repaint();

    // Completion poll: each poll sleeps first, so even a macro that has
    // already stopped costs one sleep and two queries.
    do {
      Sleep(kCompletionPollMs);

      LastStatus = RobotApi.klvLptEiResponding(&responding);
      if (LastStatus != 0) {
        ReportLibraryError("Error checking status of Ei.", LastStatus);
        return;
      }
      if (responding == 0) {
        std::snprintf(text, sizeof text, "%s%s", "Electronics Interface not responding.",
                      "\nCheck cables and power light.");
        // Cancel ends the cycle with nothing more shown; any other answer,
        // a failed box (0) included, goes on with this poll.
        if (MessageBoxA(Handle(), text, kErrorCaption, kEiPromptStyle) == IDCANCEL) return;
      }

      LastStatus = RobotApi.klvScriptRunning(RobotHandle, &running);
      if (LastStatus != 0) {
        ReportLibraryError("Error checking running status.", LastStatus);
        return;
      }
    } while (running == 1);

    std::snprintf(text, sizeof text, "Macro \"%s\" finished running.", macroName);
    LastStatus = RobotApi.klvSyntaxErr(RobotHandle, &syntaxError);
    if (LastStatus != 0) {
      ReportLibraryError("Error checking for syntax error.", LastStatus);
      return;
    }

    const size_t used = std::strlen(text);  // always less than the buffer's size
    std::snprintf(text + used, sizeof text - used, "%s",
                  syntaxError == 1 ? "\nA syntax error occurred." : "\nNo syntax errors occurred.");
    lbMacroRunning->SetCaption(text);

    Label2->SetVisible(true);
  }
}
