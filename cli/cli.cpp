#include "cli/cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Writes a text of the command line's own (help, version, a wrong command
// line) to stream. A GUI-subsystem program (the panel on Windows) started
// from a console window has no standard output or error: the console does
// not pass its own to such a program, and the C runtime's stream of a
// missing handle cannot be reopened. The text then goes to the console the
// program was started from, when there is one, with the "\r\n" line ends
// that the stream's text mode would have written. Nothing else of the
// program writes there: its normal start opens its window and no console.
void Write(FILE* stream, const std::string& text) {
#ifdef _WIN32
  const HANDLE own = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // Attaching fails with ERROR_ACCESS_DENIED for a program that has a
  // console already.
  if ((own == nullptr || own == INVALID_HANDLE_VALUE) &&
      (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)) {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      std::string lines;
      for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
      DWORD written = 0;
      WriteFile(console, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
      CloseHandle(console);
      return;
    }
  }
#endif
  std::fputs(text.c_str(), stream);
}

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
    Write(stdout, app.help());
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    Write(stdout, app.help());
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    Write(stdout, version.what() + std::string("\n"));
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    return CliUsageError(app.get_name(), WhyFrom(app, error));
  }
  return -1;
}

namespace {

// What CliUsageError wrote last.
std::string lastUsageError;

}  // namespace

int CliUsageError(const std::string& name, const std::string& why) {
  lastUsageError = name + ": " + why + "\nTry '" + name + " --help'.\n";
  Write(stderr, lastUsageError);
  return kExitUsage;
}

const std::string& CliLastUsageError() {
  return lastUsageError;
}

bool CliWriteAll(const std::string& name, FILE* out, const std::string& path,
                 const std::string& text) {
  int reason = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) reason = errno;
  const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (!closed && reason == 0) reason = errno;
  if (reason == 0 && closed) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", name.c_str(),
               out == stdout ? "the standard output" : path.c_str(), std::strerror(reason));
  return false;
}

namespace {

// A bound as a person writes it: "10000", "0.5", never "1e+04".
std::string BoundText(double v) {
  char text[64];
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%g", v);
  }
  return text;
}

template <class T>
CLI::Option* AddNumber(CLI::App& app, const std::string& name, T& value, const CliNumber& number) {
  return app
      .add_option_function<std::string>(
          name,
          [&value, number, name](const std::string& text) {
            double read = 0;
            if (!CliReadNumber(text, number, read)) {
              throw CLI::ValidationError(CliNumberRefusal(name, number, text));
            }
            value = static_cast<T>(read);
          })
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

}  // namespace

bool CliReadNumber(const std::string& text, const CliNumber& number, double& value) {
  // strtod takes leading blanks, "inf", "nan" and hexadecimal: none is a
  // number as a person types one here.
  if (text.empty() || text.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  if (number.whole && v != std::floor(v)) return false;
  if (v < number.least || v > number.most) return false;
  if (number.leastExcluded && v == number.least) return false;
  value = v;
  return true;
}

std::string CliNumberRefusal(const std::string& option, const CliNumber& number,
                             const std::string& text) {
  const std::string range =
      number.leastExcluded
          ? " above " + BoundText(number.least) + " and at most " + BoundText(number.most)
          : " from " + BoundText(number.least) + " to " + BoundText(number.most);
  const std::string words = number.words != nullptr ? ", " + std::string(number.words) : "";
  return option + ": expected " + number.what + range + words + ", got '" + text + "'";
}

CLI::Option* CliAddNumber(CLI::App& app, const std::string& name, int& value,
                          const CliNumber& number) {
  return AddNumber(app, name, value, number);
}

CLI::Option* CliAddNumber(CLI::App& app, const std::string& name, double& value,
                          const CliNumber& number) {
  return AddNumber(app, name, value, number);
}

bool CliSameFile(const std::string& path, const std::string& other) {
  namespace fs = std::filesystem;
  if (path.empty() || other.empty() || path == "-" || other == "-") return false;
  if (path == other) return true;
  std::error_code error;
  if (fs::exists(fs::path(path), error) && fs::exists(fs::path(other), error)) {
    const bool same = fs::equivalent(fs::path(path), fs::path(other), error);
    return !error && same;
  }
  // A file not made yet is the same as another only by its path.
  const fs::path a = fs::weakly_canonical(fs::path(path), error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(fs::path(other), error);
  return !error && a == b;
}

int CliRefuseOutputOverInput(const std::string& name, const std::string& output,
                             const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (!CliSameFile(output, input)) continue;
    const std::string as = input == output ? std::string() : " (" + input + ")";
    return CliUsageError(
        name, "the output " + output + " is an input" + as + ": writing it would destroy it");
  }
  return -1;
}
