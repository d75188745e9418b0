#include "app/main_form.h"
#include "cli/cli.h"
#include "platform/desktop.h"
#include "platform/shutdown.h"
#include "recorder/recorder.h"

namespace {

const char kHelp[] =
    "usage: trovik [-h | --help | --version]\n"
    "Opens the operator panel of the sorting cell. It takes no other arguments;\n"
    "its flight recorder is set by TROVIK_TRACE_DIR and TROVIK_TRACE_MAX.\n"
    "\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before anything touches the display, so that
  // --help and --version work without one.
  CLI::App app("", "trovik");
  CliSetup(app, kHelp);
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  UseNativeDesktop();
  // Ctrl+C, SIGTERM and SIGHUP end the panel at the desktop's next safe
  // point instead of killing it where it stands.
  InstallShutdownSignals();
  // The flight recorder, on unless TROVIK_TRACE_MAX=0; its folder from
  // TROVIK_TRACE_DIR or the per-user state folder.
  RecorderOpenFromEnvironment();
  return TrovikMain();
}
