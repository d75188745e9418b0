// The sort cycle: read the seven switches, choose the next macro, run it, wait
// until it has stopped and show whether the script had a syntax error; again
// and again until a library call fails or the operator gives up on the Ei.
#include "cell/sort_cycle.h"

#include <cstdio>
#include <cstring>

#include "cell/sort_decision.h"
#include "platform/winapi.h"
#include "report/report.h"
#include "robotlib/robot_api.h"
#include "sensors/read_switch.h"

namespace {

constexpr int32_t kSwitchCount = 7;
constexpr int kTextSize = 256;

}  // namespace

// Never returns to the message loop between iterations; between library
// calls the cycle only sleeps. Every text goes through snprintf into its
// 256-byte buffer and is cut there when too long.
void RunSortCycle(CellState& state, SortState& sort, const CellLabels& labels) {
  char text[kTextSize];
  char macroName[kMacroNameSize];
  int32_t responding = 0;
  int32_t running = 0;
  int32_t syntaxError = 0;

  for (;;) {
    labels.Label2->SetVisible(false);

    // A failed read counts as an open switch; the sweep always reads all seven.
    int32_t SensorWord = 0;
    for (int32_t n = 1; n <= kSwitchCount; ++n) {
      if (ReadSwitch(state.EiHandle, n) == 1) SensorWord |= 1 << (n - 1);
    }

    std::snprintf(text, sizeof text, kSwitchReadFormat, state.SwitchNumber, SensorWord);
    labels.lbSwitchRead->SetCaption(text);

    const SortDecision decision = ChooseMacro(sort, SensorWord);
    sort = decision.Next;
    std::snprintf(macroName, sizeof macroName, "%s", state.MacroNames[decision.Macro]);

    state.LastStatus = RobotApi.klvScriptMacroExecute(state.RobotHandle, macroName, 1);
    if (state.LastStatus != 0) {
      std::snprintf(text, sizeof text, "Error executing macro [%s].", macroName);
      ReportLibraryError(text, state.LastStatus);
      return;
    }

    std::snprintf(text, sizeof text, kMacroRunningFormat, macroName);
    labels.lbMacroRunning->SetCaption(text);
    labels.Form->Repaint();

    // Completion poll: each poll sleeps first, so even a macro that has
    // already stopped costs one sleep and two queries.
    do {
      Sleep(kCompletionPollMs);

      state.LastStatus = RobotApi.klvLptEiResponding(&responding);
      if (state.LastStatus != 0) {
        ReportLibraryError("Error checking status of Ei.", state.LastStatus);
        return;
      }
      if (responding == 0) {
        std::snprintf(text, sizeof text, "%s%s", kEiNotRespondingText, kEiNotRespondingAdvice);
        // Cancel ends the cycle with nothing more shown; any other answer,
        // a failed box (0) included, goes on with this poll.
        if (MessageBoxA(labels.Form->Handle(), text, kErrorCaption, kCyclePromptStyle) == IDCANCEL)
          return;
      }

      state.LastStatus = RobotApi.klvScriptRunning(state.RobotHandle, &running);
      if (state.LastStatus != 0) {
        ReportLibraryError("Error checking running status.", state.LastStatus);
        return;
      }
    } while (running == 1);

    std::snprintf(text, sizeof text, kMacroFinishedFormat, macroName);
    state.LastStatus = RobotApi.klvSyntaxErr(state.RobotHandle, &syntaxError);
    if (state.LastStatus != 0) {
      ReportLibraryError("Error checking for syntax error.", state.LastStatus);
      return;
    }

    const size_t used = std::strlen(text);  // always less than the buffer's size
    std::snprintf(text + used, sizeof text - used, "%s",
                  syntaxError == 1 ? "\nA syntax error occurred." : "\nNo syntax errors occurred.");
    labels.lbMacroRunning->SetCaption(text);

    labels.Label2->SetVisible(true);
  }
}
