// The shutdown requests on Windows: Ctrl+C and Ctrl+Break in the console the
// panel was started from, the console's closing, log-off and system
// shutdown. They arrive on a thread of their own; each is noted like a
// POSIX signal (Ctrl+C as SIGINT, Ctrl+Break as SIGBREAK, the others as
// SIGTERM) and wakes the GUI thread through an event, so the panel ends at
// its next safe point with exit code 128 + that number.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/shutdown.h"
#include "shutdown_wake.h"

namespace {

std::atomic<HANDLE> wakeEvent{nullptr};

constexpr int kSignalBreak = 21;  // SIGBREAK of the Windows C runtime

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      NoteShutdownSignal(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      NoteShutdownSignal(kSignalBreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteShutdownSignal(SIGTERM);
      // Returning would end the process at once; the GUI thread ends it
      // at its safe point instead, within the system's grace period.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallShutdownSignals() {
  if (wakeEvent.load() == nullptr) wakeEvent.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WakeForShutdown() {
  HANDLE event = wakeEvent.load();
  if (event != nullptr) SetEvent(event);
}

void* ShutdownWakeEvent() {
  return wakeEvent.load();
}

void DrainShutdownWake() {
  HANDLE event = wakeEvent.load();
  if (event != nullptr) ResetEvent(event);
}
