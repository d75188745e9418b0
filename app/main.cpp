#include <string>
#include <vector>

#include "app/main_form.h"
#include "cli/cli.h"
#include "platform/desktop.h"
#include "platform/shutdown.h"
#include "recorder/recorder.h"

namespace {

const char kHelp[] =
    "usage: trovik [-h | --help | --version] [ARGUMENT...]\n"
    "Opens the operator panel of the sorting cell. Arguments that are not options\n"
    "(a file dropped on the program, a shortcut's argument) are ignored: the panel\n"
    "starts as without them. Its flight recorder is set by TROVIK_TRACE_DIR and\n"
    "TROVIK_TRACE_MAX.\n"
    "\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

// A wrong command line where its text on standard error reaches no one (on
// Windows, started without a console): the same text in a box, so that the
// panel never ends without a word.
void ShowUsageErrorIfUnseen(int status) {
  if (status != kExitUsage || StandardErrorIsSeen()) return;
  UseNativeDesktop();
  MessageBoxA(nullptr, CliLastUsageError().c_str(), "trovik", MB_OK | MB_ICONERROR);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before anything touches the display, so that
  // --help and --version work without one.
  CLI::App app("", "trovik");
  CliSetup(app, kHelp);
  // Words that are not options are taken and left unused.
  std::vector<std::string> ignored;
  app.add_option("argument", ignored);
  if (const int status = CliParse(app, argc, argv); status >= 0) {
    ShowUsageErrorIfUnseen(status);
    return status;
  }
  UseNativeDesktop();
  // Ctrl+C, SIGTERM and SIGHUP end the panel at the desktop's next safe
  // point instead of killing it where it stands.
  InstallShutdownSignals();
  // The flight recorder, on unless TROVIK_TRACE_MAX=0; its folder from
  // TROVIK_TRACE_DIR or the per-user state folder.
  RecorderOpenFromEnvironment();
  return TrovikMain();
}
