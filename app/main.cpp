#include "app/main_form.h"
#include "platform/desktop.h"
#include "platform/shutdown.h"
#include "recorder/recorder.h"

int main() {
  UseNativeDesktop();
  // Ctrl+C, SIGTERM and SIGHUP end the panel at the desktop's next safe
  // point instead of killing it where it stands.
  InstallShutdownSignals();
  // The flight recorder, on unless TROVIK_TRACE_MAX=0; its folder from
  // TROVIK_TRACE_DIR or the per-user state folder.
  RecorderOpenFromEnvironment();
  return TrovikMain();
}
