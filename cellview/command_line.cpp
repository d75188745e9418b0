/*
 * Parses trovik-view's command line with the shared CLI helpers, and reports a refused view name
 * through the same usage-error path. The help text carries the library's default view name, and
 * that is also the name the parser falls back to.
 */
#include "cellview/command_line.h"

#include <cstdio>

#include "cellsim/view_protocol.h"
#include "cli/cli.h"

namespace {

constexpr char kName[] = "trovik-view";

// The default name is spliced in from the library's macro, so the help always names the same view
// the parser falls back to.
std::string HelpText() {
  return std::string(
             "usage: trovik-view [--beside TITLE] [/shared-memory-name]\n"
             "Shows the simulated cell live, read from its shared-memory view\n"
             "(default ") +
         CELLSIM_VIEW_DEFAULT_NAME +
         ").\n"
         "\n"
         "  --beside TITLE    wait for the window titled TITLE and stand beside it,\n"
         "                    shrunk where the screen leaves too little room\n"
         "  -h, --help        this text\n"
         "  --version         the version\n";
}

}  // namespace

int ParseViewCommandLine(int argc, char** argv, std::string& name, std::string& beside) {
  CLI::App app("", kName);
  CliSetup(app, HelpText());
  // Set before parsing so that a line without NAME keeps the default; a NAME given on the line
  // overwrites it.
  name = CELLSIM_VIEW_DEFAULT_NAME;
  app.add_option("--beside", beside);
  app.add_option("NAME", name);
  return CliParse(app, argc, argv);
}

int ViewNameRefused(size_t limit) {
  char why[96];
  std::snprintf(why, sizeof why, "the view name must start with '/' and be shorter than %zu",
                limit);
  return CliUsageError(kName, why);
}
