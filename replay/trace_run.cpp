#include "replay/trace_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "trace/jsonl_export.h"

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
constexpr char kSeparator = '\\';
#else
constexpr char kListSeparator = ':';
constexpr char kSeparator = '/';
#endif

// Keeps the events of one run, and what is missing in it.
class RunSink : public TraceSink {
 public:
  RunSink(int wanted, ReplayRun& out, bool (*keep)(uint8_t))
      : wanted_(wanted), out_(out), keep_(keep) {}
  void RunBegins(const TraceFileInfo&) override { ++runs; }
  bool Event(const TraceEvent& e) override {
    if (runs != wanted_) return true;
    if (read_ == 0 && e.kind != kTraceStart) {
      if (gaps.empty()) gaps = "the run does not begin with its start record\n";
      return true;
    }
    if (read_ == 0) out_.startUs = e.startUs;
    if (e.kind == kTraceEnd) out_.ended = true;
    if (keep_ == nullptr) {
      out_.events.push_back(e);
    } else if (keep_(e.kind)) {
      out_.events.push_back(e);
      out_.numbers.push_back(read_);
    }
    ++read_;
    return true;
  }
  void Gap(const std::string& what) override {
    // A run without its end is replayed up to its last record; a missing
    // file is no run to replay.
    if (runs == wanted_ && what.rfind("the run is cut off", 0) != 0) gaps += what + "\n";
  }
  int runs = 0;
  std::string gaps;

 private:
  int wanted_;
  ReplayRun& out_;
  bool (*keep_)(uint8_t);
  uint32_t read_ = 0;  // records of the run so far
};

}  // namespace

void ReplayAddPath(const std::string& path, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::path(path), error)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> found;
  fs::directory_iterator entries(fs::path(path), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".trace") == 0) {
      found.push_back(path + kSeparator + name);
    }
  }
  if (found.empty()) found.push_back(path);  // the reader names it
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

std::vector<std::string> ReplaySplitPaths(const std::string& list) {
  std::vector<std::string> files;
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(kListSeparator, from);
#ifdef _WIN32
    // "C:\..." keeps its drive letter.
    if (to == from + 1) to = list.find(kListSeparator, to + 1);
#endif
    if (to == std::string::npos) to = list.size();
    if (to > from) ReplayAddPath(list.substr(from, to - from), files);
    from = to + 1;
  }
  return files;
}

bool ReplayLoadRun(const std::vector<std::string>& files, int run, ReplayRun& out,
                   std::string& error, bool (*keep)(uint8_t kind)) {
  out = ReplayRun{};
  {
    // Counted first, so that the records are kept without moving them as
    // the list grows (a day of the cycle is millions of records).
    struct Count : TraceSink {
      Count(int wanted, bool (*keep)(uint8_t)) : wanted_(wanted), keep_(keep) {}
      void RunBegins(const TraceFileInfo&) override { ++runs_; }
      bool Event(const TraceEvent& e) override {
        n += runs_ == wanted_ && (keep_ == nullptr || keep_(e.kind));
        return runs_ <= wanted_;
      }
      size_t n = 0;
      int runs_ = 0;
      int wanted_;
      bool (*keep_)(uint8_t);
    } count(run, keep);
    std::string ignored;
    TraceReadFiles(files, count, ignored);
    out.events.reserve(count.n);
    if (keep != nullptr) out.numbers.reserve(count.n);
  }
  RunSink sink(run, out, keep);
  std::string errors;
  const int failed = TraceReadFiles(files, sink, errors);
  if (failed != 0) {
    error = errors;
  } else if (sink.runs < run || run < 1) {
    error = "no run " + std::to_string(run) + " in the trace (it has " + std::to_string(sink.runs) +
            ")\n";
  } else if (!sink.gaps.empty()) {
    error = sink.gaps;
  }
  while (!error.empty() && error.back() == '\n') error.pop_back();
  return error.empty();
}

int ReplayCountRuns(const std::vector<std::string>& files) {
  ReplayRun ignored;
  RunSink sink(0, ignored, nullptr);
  std::string errors;
  TraceReadFiles(files, sink, errors);
  return sink.runs;
}

std::string ReplayWhere(const ReplayRun& run, size_t i) {
  char text[160];
  if (i >= run.events.size()) {
    const int64_t end = run.events.empty() ? run.startUs : run.events.back().endUs;
    const size_t count = run.numbers.empty() ? run.events.size() : run.numbers.back() + size_t{1};
    std::snprintf(text, sizeof text, "after record %zu (%.3f s into the run)", count,
                  static_cast<double>(end - run.startUs) / 1e6);
  } else {
    const TraceEvent& e = run.events[i];
    const size_t number = run.numbers.empty() ? i : run.numbers[i];
    std::snprintf(text, sizeof text, "record %zu (offset %llu, %.3f s into the run)", number + 1,
                  static_cast<unsigned long long>(e.offset),
                  static_cast<double>(e.startUs - run.startUs) / 1e6);
  }
  return text;
}

std::string ReplayEventText(const TraceEvent& e) {
  JsonlSink sink;
  sink.Event(e);
  while (!sink.out.empty() && sink.out.back() == '\n') sink.out.pop_back();
  return sink.out;
}
