// trovik-trace: reads the panel's trace files.
//   trovik-trace summary FILE...                 the run as a person reads it
//   trovik-trace timeline FILE... -o OUT.svg     the timeline, as the timeline tool draws it
//   trovik-trace export FILE... [--jsonl] [-o OUT]  every record as one JSON line
//   trovik-trace replay FILE... [--run N | --all]  the run re-enacted by the panel's code
//   trovik-trace import [--jsonl] JSONL -o OUT     the JSON Lines of export back into traces
// A FILE that is a folder stands for the trace files in it. Damaged files
// are named on standard error with the offset of the damage; what could be
// read is still shown, and the exit code is then 1. Each subcommand is one
// entry of the table in main: its options, and the function that does it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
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
#include "trace/jsonl_import.h"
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
    "       trovik-trace replay FILE... [--run N | --all]\n"
    "       trovik-trace import [--jsonl] JSONL -o OUT\n"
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
    "                    library: identical (exit 0), the first divergence (exit 1),\n"
    "                    a damaged or incomplete trace (exit 2)\n"
    "  --run N           replay the N-th run of the files (1, the default, the first)\n"
    "  --all             replay every complete run, a line for each; exit 0 when all\n"
    "                    are identical, 1 when one diverged\n"
    "  import            the JSON Lines of export (edited, say) back into the trace\n"
    "                    files they came from, byte for byte; JSONL - is standard\n"
    "                    input; OUT a file for one, a folder for several (the files\n"
    "                    named as the recorder names them)\n"
    "  -o, --output FILE the file to write; - is standard output\n"
    "  --jsonl           JSON Lines, the form of export and import (the default)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

// What the command line asked for.
struct Request {
  std::vector<std::string> paths;
  std::string input;   // import's JSON Lines; "-": standard input
  std::string output;  // "" or "-": standard output
  bool jsonl = false;
  int run = 1;  // of a replay
  bool all = false;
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
    Error(path + ": not a trace file (a folder with no trace files)");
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

bool WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path) {
  return WriteAll(std::string(bytes.begin(), bytes.end()), path);
}

// trovik-trace import: the whole input is read and checked before anything
// is written, so that a refused line leaves no file half made.
int RunImport(const Request& request) {
  namespace fs = std::filesystem;
  const bool fromStdin = request.input == "-";
  FILE* in = fromStdin ? stdin : std::fopen(request.input.c_str(), "rb");
  if (in == nullptr) {
    Error("cannot open " + request.input + ": " + std::strerror(errno));
    return kExitFailed;
  }
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool readError = std::ferror(in) != 0;
  if (!fromStdin) std::fclose(in);
  const std::string inName = fromStdin ? std::string("standard input") : request.input;
  if (readError) {
    Error("error reading " + inName);
    return kExitFailed;
  }
  std::vector<TraceImportedFile> files;
  std::string error;
  if (!TraceImportJsonl(text, files, error)) {
    Error(inName + ": " + error);
    return kExitFailed;
  }
  if (files.empty()) {
    Error(inName + ": no \"file\" line: not the JSON Lines of 'trovik-trace export'");
    return kExitFailed;
  }
  const std::string& out = request.output;
  std::error_code fsError;
  const bool folder = fs::is_directory(fs::path(out), fsError) || files.size() > 1;
  if (!folder) return WriteBytes(files[0].bytes, out) ? kExitDone : kExitFailed;
  if (out == "-") {
    Error(std::to_string(files.size()) + " files in " + inName +
          ": standard output takes one; -o names a folder for several");
    return kExitFailed;
  }
  // Each file under the name the recorder gives it (never a path that the
  // JSON Lines name), so that the folder is a ring as the panel writes it.
  std::vector<std::string> names;
  for (const TraceImportedFile& f : files) {
    const std::string name = TraceFileName(f.header.wallClock, f.header.pid, f.header.sequence);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      Error(inName + ": two files are the same part of a run (" + name + ")");
      return kExitFailed;
    }
    names.push_back(name);
  }
  fs::create_directories(fs::path(out), fsError);
  if (fsError) {
    Error("cannot create the folder " + out + ": " + fsError.message());
    return kExitFailed;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!WriteBytes(files[i].bytes, out + kSeparator + names[i])) return kExitFailed;
  }
  return kExitDone;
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
  // The summary, the JSON Lines and the imported traces go out (and the
  // JSON Lines come in) byte for byte as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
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
  CLI::Option* run = replay->add_option("--run", request.run)
                         ->check(CLI::PositiveNumber)
                         ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  replay->add_flag("--all", request.all)->excludes(run);

  CLI::App* importer = app.add_subcommand("import");
  importer->add_option("JSONL", request.input)->required();
  AddOutput(*importer, request)->required();
  importer->add_flag("--jsonl", request.jsonl);

  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  if (importer->parsed()) return RunImport(request);

  std::vector<std::string> files;
  bool unreadable = false;
  for (const std::string& path : request.paths) unreadable = !AddPath(path, files) || unreadable;
  // A replay needs the whole run: a file it cannot read makes the trace
  // incomplete (exit 2, as a damaged one).
  if (replay->parsed()) {
    if (files.empty() || unreadable) return 2;
    // The last resort: what the replay cannot hold is refused as it is
    // read; memory that runs out all the same is said, not an abort.
    try {
      return request.all ? ReplayAllCommand(files) : ReplayCommand(files, request.run);
    } catch (const std::bad_alloc&) {
      Error("the trace cannot be replayed: out of memory");
      return 2;
    }
  }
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
