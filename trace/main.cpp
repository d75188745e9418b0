// trovik-trace: reads the panel's trace files.
//   trovik-trace summary FILE...                 the run as a person reads it
//   trovik-trace timeline FILE... -o OUT.svg     the timeline, as the timeline tool draws it
//   trovik-trace export FILE... [--jsonl] [-o OUT]  every record as one JSON line
//   trovik-trace replay FILE...                  the run re-enacted by the panel's code
// A FILE that is a folder stands for the trace files in it. Damaged files
// are named on standard error with the offset of the damage; what could be
// read is still shown, and the exit code is then 1. Each subcommand is one
// entry of the table in main: its options, and the function that does it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/cli.h"
#include "timeline/timeline.h"
#include "trace/jsonl_export.h"
#include "trace/replay.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"
#include "trace/trace_reader.h"

namespace {

constexpr char kName[] = "trovik-trace";

const char kHelp[] =
    "usage: trovik-trace summary FILE...\n"
    "       trovik-trace timeline FILE... -o OUT.svg\n"
    "       trovik-trace export FILE... [--jsonl] [-o OUT]\n"
    "       trovik-trace replay FILE...\n"
    "Reads the panel's flight-recorder traces. A FILE that is a folder stands for\n"
    "its *.trace files (the panel writes them to "
#ifdef _WIN32
    "%LOCALAPPDATA%\\Trovik).\n"
#else
    "$XDG_STATE_HOME/trovik\n"
    "or ~/.local/state/trovik).\n"
#endif
    "\n"
    "  summary           the run as a person reads it, on standard output\n"
    "  timeline          the run drawn as an SVG timeline\n"
    "  export            every record as one JSON line (JSON Lines, its one format)\n"
    "  replay            the run re-enacted by the panel's code against the replay\n"
    "                    library: identical (exit 0), the first divergence (exit 1)\n"
    "  -o, --output FILE the file to write; - is standard output\n"
    "  --jsonl           JSON Lines, the form of export (the default)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

// What the command line asked for.
struct Request {
  std::vector<std::string> paths;
  std::string output;  // "" or "-": standard output
  bool jsonl = false;
};

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

void Error(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
}

// The trace files a path stands for: a folder's *.trace files in the order of
// their names, or the file itself. False, with the line said, when the path
// cannot be opened or is a folder without traces.
bool AddPath(const std::string& path, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::path(path), error)) {
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
      Error("cannot open " + path + ": " + std::strerror(errno));
      return false;
    }
    std::fclose(probe);
    files.push_back(path);
    return true;
  }
  fs::directory_iterator entries(fs::path(path), error);
  if (error) {
    Error("cannot read the folder " + path + ": " + error.message());
    return false;
  }
  std::vector<std::string> found;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".trace") == 0) {
      found.push_back(path + kSeparator + name);
    }
  }
  if (found.empty()) {
    Error("no trace files (*.trace) in the folder " + path);
    return false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

bool WriteAll(const std::string& text, const std::string& path) {
  const bool toStdout = path.empty() || path == "-";
  FILE* out = toStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    Error("cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  return CliWriteAll(kName, out, path, text);
}

// Each subcommand reads the files into its sink and writes what it made;
// false when the output could not be written. failed counts the damaged files.
bool RunSummary(const std::vector<std::string>& files, const Request&, int& failed,
                std::string& errors) {
  SummarySink sink;
  failed = TraceReadFiles(files, sink, errors);
  sink.Finish();
  return WriteAll(sink.out, "-");
}

bool RunTimeline(const std::vector<std::string>& files, const Request& request, int& failed,
                 std::string& errors) {
  TimelineSink sink;
  failed = TraceReadFiles(files, sink, errors);
  sink.Finish();
  return WriteAll(TimelineSvg(sink.timeline), request.output);
}

bool RunExport(const std::vector<std::string>& files, const Request& request, int& failed,
               std::string& errors) {
  JsonlSink sink;
  failed = TraceReadFiles(files, sink, errors);
  return WriteAll(sink.out, request.output);
}

using Run = bool (*)(const std::vector<std::string>&, const Request&, int&, std::string&);

CLI::Option* AddFiles(CLI::App& command, Request& request) {
  return command.add_option("FILE", request.paths)->required();
}

CLI::Option* AddOutput(CLI::App& command, Request& request) {
  return command.add_option("-o,--output", request.output)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The summary and the JSON Lines go out byte for byte as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app("", kName);
  CliSetup(app, kHelp);
  app.require_subcommand(1, 1);
  Request request;
  struct Command {
    CLI::App* app;
    Run run;
  };
  std::vector<Command> commands;

  CLI::App* summary = app.add_subcommand("summary");
  AddFiles(*summary, request);
  commands.push_back({summary, &RunSummary});

  CLI::App* timeline = app.add_subcommand("timeline");
  AddFiles(*timeline, request);
  AddOutput(*timeline, request)->required();
  commands.push_back({timeline, &RunTimeline});

  CLI::App* exporter = app.add_subcommand("export");
  AddFiles(*exporter, request);
  AddOutput(*exporter, request);
  exporter->add_flag("--jsonl", request.jsonl);
  commands.push_back({exporter, &RunExport});

  CLI::App* replay = app.add_subcommand("replay");
  AddFiles(*replay, request);

  if (const int status = CliParse(app, argc, argv); status >= 0) return status;

  std::vector<std::string> files;
  bool unreadable = false;
  for (const std::string& path : request.paths) unreadable = !AddPath(path, files) || unreadable;
  // A replay needs the whole run: a file it cannot read makes the trace
  // incomplete (exit 2, as a damaged one).
  if (replay->parsed()) return files.empty() || unreadable ? 2 : ReplayCommand(files, 1);
  if (files.empty()) return kExitFailed;
  int failed = 0;
  bool written = false;
  std::string errors;
  for (const Command& command : commands) {
    if (command.app->parsed()) written = command.run(files, request, failed, errors);
  }
  // The reader's lines, each under the tool's name.
  size_t from = 0;
  while (from < errors.size()) {
    size_t end = errors.find('\n', from);
    if (end == std::string::npos) end = errors.size();
    Error(errors.substr(from, end - from));
    from = end + 1;
  }
  return written && failed == 0 && !unreadable ? kExitDone : kExitFailed;
}
