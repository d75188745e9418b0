// The shutdown requests on Windows wake the GUI thread through an event.
//
// The panel is a GUI-subsystem program without a console, so there is no
// Ctrl+C or console control event. A request comes as a window message: a
// close request from another program while a button's handler runs, a
// log-off or system shutdown (win32_desktop.cpp). The window procedure
// notes it like a POSIX signal (SIGTERM); a request noted from another
// thread (as the tests do) sets the event, so that a sleep ends early and
// the message loop wakes.
#include <windows.h>

#include <atomic>

#include "platform/shutdown.h"
#include "shutdown_wake.h"

namespace {

std::atomic<HANDLE> wakeEvent{nullptr};

}  // namespace

void InstallShutdownSignals() {
  if (wakeEvent.load() == nullptr) wakeEvent.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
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
