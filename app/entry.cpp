#include "app/main_form.h"
#include "platform/shutdown.h"
#include "platform/vcl.h"
#include "recorder/recorder.h"
#include "robotlib/robot_api.h"

namespace {

// Ctrl+C, SIGTERM or SIGHUP: the window is destroyed as closing it would
// (FormDestroy releases the library), then the platform ends the process
// with 128 + the signal number. The window is the application's main form
// only once its construction has finished: a signal while the version box of
// the binding is open finds the library loaded and no main form yet, and the
// library is released on its own. The trace gets its end record and is
// written out last.
void DestroyWindowOnShutdown() {
  if (Application->MainForm() != nullptr) {
    Application->DestroyMainForm();
    MainForm = nullptr;
  } else if (RobotApi.Module != nullptr) {
    UnbindRobotLibrary();
  }
  const int signal = ShutdownSignal();
  RecorderEnd(128 + signal, signal);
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
    RecorderEnd(1, 0);
    return 1;
  }
  RecorderEnd(0, 0);
  return 0;
}
