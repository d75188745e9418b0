#include "cli/cli.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kExitStatusText[] =
    "\nExit status: 0 done, 1 the input was read but is bad or the work failed,\n"
    "2 the command line is wrong.\n";

// The one line for a parse error. A word nobody took is named first (it is
// the likeliest mistake, and the cause of a missing value that follows);
// a missing value is said in the option's own terms.
std::string WhyFrom(const CLI::App& app, const CLI::ParseError& error) {
  // The subcommand given, if any, is the one that refused the word.
  const CLI::App* taker = &app;
  for (const CLI::App* sub : app.get_subcommands()) taker = sub;
  std::vector<std::string> extra = taker->remaining();
  if (extra.empty()) extra = app.remaining();
  if (!extra.empty()) {
    const std::string& word = extra.front();
    if (word.size() > 1 && word[0] == '-') {
      if (taker != &app) return taker->get_name() + " does not take " + word;
      return "unknown option '" + word + "'";
    }
    if (taker == &app && !app.get_subcommands([](const CLI::App*) { return true; }).empty()) {
      return "unknown command '" + word + "'";
    }
    return "unexpected argument '" + word + "'";
  }
  std::string what = error.what();
  // "--jobs: 1 required TEXT missing": the value after the option is absent.
  const size_t at = what.find(": 1 required ");
  if (at != std::string::npos && what.compare(what.size() - 8, 8, " missing") == 0) {
    return what.substr(0, at) + " needs a value";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      what.find("At Most 1 ") != std::string::npos) {
    return what.substr(0, what.find(':')) + " is given more than once";
  }
  // "A subcommand is required": a sentence's capital, not a name's.
  if (what.size() > 1 && !std::isupper(static_cast<unsigned char>(what[1])))
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return what;
}

}  // namespace

const char* TrovikVersion() {
  return TROVIK_VERSION;
}

void CliSetup(CLI::App& app, const std::string& help) {
  const std::string text = help + kExitStatusText;
  app.formatter_fn([text](const CLI::App*, std::string, CLI::AppFormatMode) { return text; });
  app.set_version_flag("--version", app.get_name() + " " + TrovikVersion());
  // Options are "-x" and "--name" on every system: on Windows a path such as
  // "/data/run.trace" (Wine's view of a Unix path) stays an argument. Set
  // before any subcommand is added, which takes it from its parent.
  app.allow_windows_style_options(false);
}

int CliParse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    return CliUsageError(app.get_name(), WhyFrom(app, error));
  }
  return -1;
}

int CliUsageError(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), why.c_str(), name.c_str());
  return kExitUsage;
}
