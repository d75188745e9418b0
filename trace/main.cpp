// trovik-trace: reads the panel's trace files.
//   trovik-trace summary FILE...             the run as a person reads it
//   trovik-trace timeline FILE... -o OUT.svg the timeline, as the timeline tool draws it
//   trovik-trace export FILE... --jsonl      every record as one JSON line
//   trovik-trace replay FILE...              the run re-enacted by the panel's code
// A FILE that is a folder stands for the trace files in it. Damaged files
// are named on standard error with the offset of the damage; what could be
// read is still shown, and the exit code is then 1.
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

#include "timeline/timeline.h"
#include "trace/jsonl_export.h"
#include "trace/replay.h"
#include "trace/summary.h"
#include "trace/timeline_view.h"
#include "trace/trace_reader.h"

namespace {

int Usage() {
  std::fputs(
      "usage: trovik-trace summary FILE...\n"
      "       trovik-trace timeline FILE... -o OUT.svg\n"
      "       trovik-trace export FILE... --jsonl\n"
      "       trovik-trace replay FILE...\n"
      "A FILE that is a folder stands for its *.trace files (the panel writes them to\n"
#ifdef _WIN32
      "%LOCALAPPDATA%\\Trovik).\n",
#else
      "$XDG_STATE_HOME/trovik or ~/.local/state/trovik).\n",
#endif
      stderr);
  return 2;
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

void AddPath(const std::string& path, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::path(path), error)) {
    files.push_back(path);
    return;
  }
  fs::directory_iterator entries(fs::path(path), error);
  if (error) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> found;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".trace") == 0) {
      found.push_back(path + kSeparator + name);
    }
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

bool WriteAll(const std::string& text, const char* path) {
  FILE* out = path != nullptr ? std::fopen(path, "wb") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "trovik-trace: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && ok;
  if (!ok) std::fprintf(stderr, "trovik-trace: error writing %s\n", path ? path : "the output");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The summary and the JSON Lines go out byte for byte as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> files;
  const char* output = nullptr;
  bool jsonl = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (std::strcmp(argv[i], "--jsonl") == 0) {
      jsonl = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage();
    } else {
      AddPath(argv[i], files);
    }
  }
  if (files.empty()) {
    std::fputs("trovik-trace: no trace files\n", stderr);
    return 1;
  }
  if (command == "replay" && output == nullptr && !jsonl) return ReplayCommand(files, 1);
  std::string errors;
  int failed = 0;
  bool written = false;
  if (command == "summary" && output == nullptr && !jsonl) {
    SummarySink sink;
    failed = TraceReadFiles(files, sink, errors);
    sink.Finish();
    written = WriteAll(sink.out, nullptr);
  } else if (command == "timeline" && output != nullptr && !jsonl) {
    TimelineSink sink;
    failed = TraceReadFiles(files, sink, errors);
    sink.Finish();
    written = WriteAll(TimelineSvg(sink.timeline), output);
  } else if (command == "export" && jsonl) {
    JsonlSink sink;
    failed = TraceReadFiles(files, sink, errors);
    written = WriteAll(sink.out, output);
  } else {
    return Usage();
  }
  if (!errors.empty()) std::fprintf(stderr, "trovik-trace: %s", errors.c_str());
  return written && failed == 0 ? 0 : 1;
}
