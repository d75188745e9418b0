#include "app/main_form.h"
#include "app/panel_end.h"
#include "platform/shutdown.h"
#include "platform/vcl.h"

namespace {

// The application's main form destroyed, as closing it would; false when
// there is none yet. The window is the application's main form only once
// its construction has finished: a signal while the version box of the
// binding is open finds the library loaded and no main form yet.
bool DestroyMainWindow(void*) {
  if (Application->MainForm() == nullptr) return false;
  Application->DestroyMainForm();
  MainForm = nullptr;
  return true;
}

// Ctrl+C, SIGTERM or SIGHUP: the window is destroyed (or the library
// released on its own), the trace gets its end record and is written out
// last; then the platform ends the process with 128 + the signal number.
void DestroyWindowOnShutdown() {
  PanelEndOnSignal(ShutdownSignal(), &DestroyMainWindow, nullptr);
}

}  // namespace

int TrovikMain() {
  SetShutdownHook(&DestroyWindowOnShutdown);
  try {
    Application->Initialize();
    Application->CreateForm(MainForm);
    Application->Run();
    // Run has destroyed the window.
    MainForm = nullptr;
  } catch (const Exception& exception) {
    Application->ShowException(exception);
    // The start or the run failed: whoever started the panel must see it.
    return PanelEndFailed();
  }
  return PanelEndClosed();
}
