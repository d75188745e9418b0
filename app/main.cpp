#include "app/main_form.h"
#include "platform/desktop.h"
#include "platform/shutdown.h"

int main() {
  UseFltkDesktop();
  // Ctrl+C, SIGTERM and SIGHUP end the panel at the desktop's next safe
  // point instead of killing it where it stands.
  InstallShutdownSignals();
  return TrovikMain();
}
