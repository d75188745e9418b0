// trovik-trace: reads the panel's trace files.
//   trovik-trace list FILE...                    the runs they hold, one line each
//   trovik-trace summary FILE... [--run R | --all]  a run as a person reads it
//   trovik-trace timeline FILE... [-o OUT.svg]   the timeline, as the timeline tool draws it
//   trovik-trace export FILE... [--jsonl] [-o OUT]  every record as one JSON line
//   trovik-trace replay FILE... [--run R | --all]  a run re-enacted by the panel's code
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
#include "trace/run_list.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"
#include "trace/trace_reader.h"

namespace {

constexpr char kName[] = "trovik-trace";

const char kHelp[] =
    "usage: trovik-trace list FILE...\n"
    "       trovik-trace summary FILE... [--run R | --all]\n"
    "       trovik-trace timeline FILE... [-o OUT.svg]\n"
    "       trovik-trace export FILE... [--jsonl] [-o OUT]\n"
    "       trovik-trace replay FILE... [--run R | --all]\n"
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
    "Commands:\n"
    "  list       the runs of the files, one line each: its number, process, start,\n"
    "             length, how it ended, and whether it is whole; the numbers are\n"
    "             places in the list, which change as the ring drops old files\n"
    "  summary    a run as a person reads it, on standard output\n"
    "  timeline   every run drawn as an SVG timeline\n"
    "  export     every record as one JSON line (JSON Lines, its one format)\n"
    "  replay     a run re-enacted by the panel's code against the replay library:\n"
    "             identical (exit 0), the first divergence (exit 1), a damaged or\n"
    "             incomplete trace (exit 2)\n"
    "  import     the JSON Lines of export (edited, say) back into the trace files\n"
    "             they came from, byte for byte; JSONL - is standard input\n"
    "\n"
    "Options:\n"
    "  --run R           summary, replay: the run R as list numbers it, or first, or\n"
    "                    latest (the last listed, complete or not); without --run,\n"
    "                    the latest complete run\n"
    "  --all             summary, replay: every run (a replay every complete one,\n"
    "                    a line for each: exit 0 when all are identical, 1 when\n"
    "                    one diverged)\n"
    "  -o, --output FILE timeline, export, import: the file to write (- is standard\n"
    "                    output, and so is no -o for timeline and export), never\n"
    "                    one of the inputs; for import of several trace files a\n"
    "                    folder (made if missing; the files named as the recorder\n"
    "                    names them)\n"
    "  --jsonl           export, import: JSON Lines, their form (the default)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

// What the command line asked for.
struct Request {
  std::vector<std::string> paths;
  std::string input;   // import's JSON Lines; "-": standard input
  std::string output;  // "" or "-": standard output
  bool jsonl = false;
  std::string run;        // of a summary or a replay, as given
  bool runGiven = false;  // else the default run
  bool all = false;
  int picked = 0;  // the summary's run, from run; 0: every run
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

// The files' runs, for the commands that read one: run gets the one asked
// for (or the default, the latest complete one; 0 when the files hold no
// run). -1 to go on, else the exit status: a --run the files do not have
// is a wrong command line (2).
int PickRun(const std::vector<std::string>& files, const Request& request, int& run) {
  int failed = 0;
  std::string errors;  // said by the command's own reading
  // Only how each run ended and whether it is whole: the command reads the
  // run itself.
  const std::vector<TraceRunInfo> runs = TraceListRuns(files, failed, errors, false);
  const int count = static_cast<int>(runs.size());
  if (!request.runGiven) {
    run = TraceDefaultRun(runs);
    return -1;
  }
  run = TraceRunAsked(request.run, count);
  if (run > 0) return -1;
  if (count == 0) return CliUsageError(kName, "--run: the files hold no run");
  const CliNumber number = {.what = "a run number",
                            .least = 1,
                            .most = static_cast<double>(count),
                            .whole = true,
                            .leastExcluded = false,
                            .words = "first or latest"};
  return CliUsageError(kName, CliNumberRefusal("--run", number, request.run));
}

// Each subcommand reads the files into its sink and writes what it made;
// false when the output could not be written. failed counts the damaged files.
bool RunList(const std::vector<std::string>& files, const Request&, int& failed,
             std::string& errors) {
  std::string text = TraceRunHeading() + "\n";
  for (const TraceRunInfo& run : TraceListRuns(files, failed, errors)) {
    text += TraceRunLine(run) + "\n";
  }
  return WriteAll(text, "-");
}

// A summary of the run picked (every run with --all).
bool RunSummary(const std::vector<std::string>& files, const Request& request, int& failed,
                std::string& errors) {
  SummarySink sink;
  if (request.picked > 0) {
    TraceRunFilter one(sink, request.picked);
    failed = TraceReadFiles(files, one, errors);
  } else {
    failed = TraceReadFiles(files, sink, errors);
  }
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

// Whether path names a trace file rather than a folder: an existing file,
// or a name ending in ".trace" as the recorder's files do.
bool NamesAFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_directory(fs::path(path), error)) return false;
  if (fs::exists(fs::path(path), error)) return true;
  return path.size() > 6 && path.compare(path.size() - 6, 6, ".trace") == 0;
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
  // Several files are a folder's: a single file named would take none of
  // them as it is, and standard output cannot tell them apart.
  if (out == "-" || NamesAFile(out)) {
    Error(std::to_string(files.size()) + " files in " + inName + ": " +
          (out == "-" ? std::string("standard output") : out + " is a file, which") +
          " takes one; -o names a folder for several");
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
    if (const int refused =
            CliRefuseOutputOverInput(kName, out + kSeparator + name, {request.input});
        refused >= 0) {
      return refused;
    }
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

// --run R and --all, which exclude each other.
CLI::Option* AddRunChoice(CLI::App& command, Request& request) {
  CLI::Option* run =
      command.add_option("--run", request.run)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  command.add_flag("--all", request.all)->excludes(run);
  return run;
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

  CLI::App* list = app.add_subcommand("list");
  AddFiles(*list, request);
  commands.push_back({list, &RunList});

  CLI::App* summary = app.add_subcommand("summary");
  AddFiles(*summary, request);
  const CLI::Option* summaryRun = AddRunChoice(*summary, request);
  commands.push_back({summary, &RunSummary});

  CLI::App* timeline = app.add_subcommand("timeline");
  AddFiles(*timeline, request);
  AddOutput(*timeline, request);
  commands.push_back({timeline, &RunTimeline});

  CLI::App* exporter = app.add_subcommand("export");
  AddFiles(*exporter, request);
  AddOutput(*exporter, request);
  exporter->add_flag("--jsonl", request.jsonl);
  commands.push_back({exporter, &RunExport});

  CLI::App* replay = app.add_subcommand("replay");
  AddFiles(*replay, request);
  const CLI::Option* replayRun = AddRunChoice(*replay, request);

  CLI::App* importer = app.add_subcommand("import");
  importer->add_option("JSONL", request.input)->required();
  AddOutput(*importer, request)->required();
  importer->add_flag("--jsonl", request.jsonl);

  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  request.runGiven = summaryRun->count() > 0 || replayRun->count() > 0;
  if (importer->parsed()) {
    if (const int refused = CliRefuseOutputOverInput(kName, request.output, {request.input});
        refused >= 0) {
      return refused;
    }
    return RunImport(request);
  }

  std::vector<std::string> files;
  bool unreadable = false;
  for (const std::string& path : request.paths) unreadable = !AddPath(path, files) || unreadable;
  // The output is checked against every file read, a folder's too.
  if (const int refused = CliRefuseOutputOverInput(kName, request.output, files); refused >= 0) {
    return refused;
  }
  // A replay needs the whole run: a file it cannot read makes the trace
  // incomplete (exit 2, as a damaged one).
  if (replay->parsed()) {
    if (files.empty() || unreadable) return 2;
    // The last resort: what the replay cannot hold is refused as it is
    // read; memory that runs out all the same is said, not an abort.
    try {
      if (request.all) return ReplayAllCommand(files);
      int run = 0;
      if (const int refused = PickRun(files, request, run); refused >= 0) return refused;
      return ReplayCommand(files, run > 0 ? run : 1);
    } catch (const std::bad_alloc&) {
      Error("the trace cannot be replayed: out of memory");
      return 2;
    }
  }
  if (files.empty()) return kExitFailed;
  if (summary->parsed() && !request.all) {
    if (const int refused = PickRun(files, request, request.picked); refused >= 0) return refused;
  }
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
