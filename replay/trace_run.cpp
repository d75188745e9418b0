#include "replay/trace_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "robotlib/klv_api.h"
#include "trace/jsonl_export.h"

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
constexpr char kSeparator = '\\';
#else
constexpr char kListSeparator = ':';
constexpr char kSeparator = '/';
#endif

// Hands the records of one run to keep (called as keep(event, number)),
// with their place in the run, and notes what is missing in it.
template <class Keep>
class RunSink : public TraceSink {
 public:
  RunSink(int wanted, int64_t& startUs, bool& ended, Keep keep)
      : wanted_(wanted), startUs_(startUs), ended_(ended), keep_(std::move(keep)) {}
  void RunBegins(const TraceFileInfo& file) override {
    if (++runs == wanted_) {
      pid = file.pid;
      version = file.version;
    }
  }
  bool Event(const TraceEvent& e) override {
    if (stopAt != UINT32_MAX && read >= stopAt) return false;  // the records wanted are read
    if (runs != wanted_) return true;
    if (read == 0 && e.kind != kTraceStart) {
      if (gaps.empty()) gaps = "the run does not begin with its start record\n";
      return true;
    }
    if (read == 0) startUs_ = e.startUs;
    if (read == UINT32_MAX) {
      gaps =
          "the run has more than " + std::to_string(read) + " records, more than a replay takes\n";
      return false;
    }
    if (e.kind == kTraceEnd) ended_ = true;
    keep_(e, read);
    ++read;
    return true;
  }
  void Gap(const std::string& what) override {
    // A run without its end is replayed up to its last record; a missing
    // file is no run to replay.
    if (runs == wanted_ && what.rfind("the run is cut off", 0) != 0) gaps += what + "\n";
  }
  int runs = 0;
  uint32_t stopAt = UINT32_MAX;  // the reading stops once this many are read
  uint32_t pid = 0;              // the wanted run's process
  uint16_t version = 0;          // the format version of its first file
  uint32_t read = 0;             // records of the run
  std::string gaps;

 private:
  int wanted_;
  int64_t& startUs_;
  bool& ended_;
  Keep keep_;
};

// Reads run number `run`, each record handed to keep. False with error as
// ReplayLoadRun says; count gets the run's records, pid its process,
// version the format version of its first file.
// With stopAt, the reading stops after that many of the run's records
// (the error and count then say nothing).
template <class Keep>
bool ReadRun(const std::vector<std::string>& files, int run, int64_t& startUs, bool& ended,
             Keep keep, std::string& error, uint32_t* count = nullptr, uint32_t* pid = nullptr,
             uint16_t* version = nullptr, uint32_t stopAt = UINT32_MAX) {
  RunSink<Keep> sink(run, startUs, ended, std::move(keep));
  sink.stopAt = stopAt;
  std::string errors;
  const int failed = TraceReadFiles(files, sink, errors);
  error.clear();
  if (failed != 0) {
    error = errors;
  } else if (sink.runs < run || run < 1) {
    error = "no run " + std::to_string(run) + " in the trace (it has " + std::to_string(sink.runs) +
            ")\n";
  } else if (!sink.gaps.empty()) {
    error = sink.gaps;
  }
  while (!error.empty() && error.back() == '\n') error.pop_back();
  if (count != nullptr) *count = sink.read;
  if (pid != nullptr) *pid = sink.pid;
  if (version != nullptr) *version = sink.version;
  return error.empty();
}

bool SameBody(const TraceEvent& a, const TraceEvent& b) {
  return a.kind == b.kind && a.fields == b.fields;
}

// A record's kind and fields hashed: equal for equal records.
uint64_t BodyHash(const TraceEvent& e) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ e.kind;
  auto mix = [&h](uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
  };
  for (const TraceField& f : e.fields) {
    mix(f.tag);
    mix(static_cast<uint64_t>(f.number));
    if (!f.text.empty()) mix(std::hash<std::string_view>{}(f.text));
  }
  return h;
}

// The distinct records of a run by their hash: open addressing over the
// bodies' indices, no node per body.
class BodyTable {
 public:
  // The body equal to e among bodies, or UINT32_MAX.
  uint32_t Find(const std::deque<TraceEvent>& bodies, const TraceEvent& e, uint64_t hash) const {
    if (slots_.empty()) return UINT32_MAX;
    for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const uint32_t body = slots_[at];
      if (body == UINT32_MAX) return UINT32_MAX;
      if (hashes_[body] == hash && SameBody(bodies[body], e)) return body;
    }
  }
  // Body number hashes_.size(), with its hash.
  void Add(uint64_t hash) {
    if ((hashes_.size() + 1) * 2 > slots_.size()) Grow();
    hashes_.push_back(hash);
    Place(static_cast<uint32_t>(hashes_.size() - 1));
  }

 private:
  void Place(uint32_t body) {
    size_t at = hashes_[body] & (slots_.size() - 1);
    while (slots_[at] != UINT32_MAX) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = body;
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, UINT32_MAX);
    for (uint32_t body = 0; body < hashes_.size(); ++body) Place(body);
  }
  std::vector<uint32_t> slots_;   // a power of two of them, at most half in use
  std::vector<uint64_t> hashes_;  // of each body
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
  out.files = files;
  out.run = run;
  // Room for every record a run of these files can hold (a record takes 2
  // bytes at least; a folded run is one place): pages that stay unused
  // cost no memory, and the list is not moved while it grows. At most 8
  // million places (64 MiB of address space, some days of the cycle), so
  // that a replay under a limit of its address space reads a large trace
  // as far as its memory allows.
  uint64_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(std::filesystem::path(f), ignored);
    if (!ignored) bytes += size;
  }
  out.records.reserve(static_cast<size_t>(std::min<uint64_t>(bytes / 2, uint64_t{1} << 23)));
  BodyTable known;
  // The last body of each kind of record and entry point: a poll repeats
  // its records, so most are found there without hashing them.
  constexpr size_t kEntries = kKlvEntryPointCount + 1;
  std::vector<uint32_t> last((size_t{kTraceKindLast} + 1) * kEntries, UINT32_MAX);
  auto bodyOf = [&](const TraceEvent& e) {
    const int64_t entry = e.kind == kTraceCall ? e.Int(0) : -1;
    const size_t slot = size_t{e.kind} * kEntries +
                        (entry >= 0 && entry < kKlvEntryPointCount ? entry : kEntries - 1);
    uint32_t body = last[slot];
    if (body == UINT32_MAX || !SameBody(out.bodies[body], e)) {
      const uint64_t hash = BodyHash(e);
      body = known.Find(out.bodies, e, hash);
      if (body == UINT32_MAX) {
        body = static_cast<uint32_t>(out.bodies.size());
        known.Add(hash);
        TraceEvent& copy = out.bodies.emplace_back();
        copy.kind = e.kind;
        copy.fields = e.fields;
      }
      last[slot] = body;
    }
    return body;
  };
  // The run of repeats being read: its pattern's records kept, from its
  // first repetition; the others are the same records again.
  ReplayRepeat repeat;
  uint32_t repeatFirst = 0;
  const bool read = ReadRun(
      files, run, out.startUs, out.ended,
      [&](const TraceEvent& e, uint32_t number) {
        const bool kept = keep == nullptr || keep(e.kind);
        if (!e.unfolded) {
          if (!kept) return;
          out.records.push_back({bodyOf(e), number});
          out.endUs = e.endUs;
          return;
        }
        if (e.runIndex == 0) {
          repeat = ReplayRepeat{};
          repeat.period = static_cast<uint32_t>(e.runPeriod);
          repeat.count = static_cast<uint32_t>(e.runCount);
          repeatFirst = number;
        }
        if (e.runIndex < e.runPeriod && kept) {
          repeat.places[repeat.kept] = static_cast<uint8_t>(e.runIndex);
          repeat.bodies[repeat.kept++] = bodyOf(e);
        }
        if (e.runIndex + 1 == e.runPeriod && repeat.kept > 0) {
          out.records.push_back(
              {static_cast<uint32_t>(out.repeats.size()) | ReplayRecordPlace::kRepeat,
               repeatFirst});
          out.repeats.push_back(repeat);
        }
        if (repeat.kept > 0) out.endUs = e.endUs;
      },
      error, &out.count, &out.pid, &out.version);
  return read;
}

const TraceEvent& ReplayRun::Body(const ReplayCursor& c) const {
  const ReplayRecordPlace& p = records[c.at];
  if (!p.Repeat()) return bodies[p.body];
  return bodies[repeats[p.body & ~ReplayRecordPlace::kRepeat].bodies[c.slot]];
}

uint32_t ReplayRun::Number(const ReplayCursor& c) const {
  const ReplayRecordPlace& p = records[c.at];
  if (!p.Repeat()) return p.number;
  const ReplayRepeat& r = repeats[p.body & ~ReplayRecordPlace::kRepeat];
  return p.number + c.round * r.period + r.places[c.slot];
}

void ReplayRun::Next(ReplayCursor& c) const {
  const ReplayRecordPlace& p = records[c.at];
  if (p.Repeat()) {
    const ReplayRepeat& r = repeats[p.body & ~ReplayRecordPlace::kRepeat];
    if (++c.slot < r.kept) return;
    c.slot = 0;
    if (++c.round < r.count) return;
    c.round = 0;
  }
  ++c.at;
}

std::vector<TraceEvent> ReplayReadRecords(const std::vector<std::string>& files, int run,
                                          uint32_t from, uint32_t to) {
  std::vector<TraceEvent> out;
  int64_t ignoredUs = 0;
  bool ignoredEnd = false;
  std::string ignored;
  ReadRun(
      files, run, ignoredUs, ignoredEnd,
      [&](const TraceEvent& e, uint32_t n) {
        if (n >= from && n < to) out.push_back(e);
      },
      ignored, nullptr, nullptr, nullptr, to);
  return out;
}

int ReplayCountRuns(const std::vector<std::string>& files, std::string& error) {
  int64_t ignoredUs = 0;
  bool ignoredEnd = false;
  auto none = [](const TraceEvent&, uint32_t) {};
  RunSink<decltype(none)> sink(0, ignoredUs, ignoredEnd, none);
  error.clear();
  if (TraceReadFiles(files, sink, error) != 0) {
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return -1;
  }
  return sink.runs;
}

namespace {

// Finds record number `number` (0 for the start record) of run `run` and
// the line that `trovik-trace export` of the same files writes for it,
// counting every line it writes: a run's, a file's, a gap's, a record's.
class PlaceSink : public TraceSink {
 public:
  PlaceSink(int run, uint32_t number) : run_(run), number_(number) {}
  void RunBegins(const TraceFileInfo&) override {
    ++lines_;
    ++runs_;
  }
  void FileBegins(const TraceFileInfo&) override { ++lines_; }
  void Gap(const std::string&) override { ++lines_; }
  bool Event(const TraceEvent& e) override {
    ++lines_;
    if (runs_ != run_) return true;
    // As the replay counts them: from the run's start record on.
    if (read_ == 0 && e.kind != kTraceStart) return true;
    if (read_ == 0) startUs = e.startUs;
    if (read_++ != number_) return true;
    found = true;
    line = lines_;
    offset = e.offset;
    us = e.startUs;
    return false;
  }
  bool found = false;
  uint64_t line = 0;  // 1 for the first
  uint64_t offset = 0;
  int64_t us = 0;
  int64_t startUs = 0;

 private:
  int run_;
  uint32_t number_;
  int runs_ = 0;
  uint64_t lines_ = 0;
  uint32_t read_ = 0;
};

}  // namespace

std::string ReplayWhere(const ReplayRun& run, const ReplayCursor& at) {
  const bool after = run.End(at);
  // Past the end: after the run's last record.
  const uint32_t number = after ? (run.count > 0 ? run.count - 1 : 0) : run.Number(at);
  PlaceSink sink(run.run, number);
  std::string ignored;
  TraceReadFiles(run.files, sink, ignored);
  char text[200];
  if (after) {
    const int64_t endUs = run.records.empty() ? run.startUs : run.endUs;
    std::snprintf(text, sizeof text, "after record %lu", static_cast<unsigned long>(run.count));
    std::string where = text;
    if (sink.found) {
      std::snprintf(text, sizeof text, ", export line %llu",
                    static_cast<unsigned long long>(sink.line));
      where += text;
    }
    std::snprintf(text, sizeof text, " (%.3f s into the run)",
                  static_cast<double>(endUs - run.startUs) / 1e6);
    return where + text;
  }
  // Files that changed since the run was read no longer hold it.
  if (!sink.found) return "record " + std::to_string(number + 1);
  std::snprintf(text, sizeof text,
                "record %lu, export line %llu (offset %llu, %.3f s into the run)",
                static_cast<unsigned long>(number) + 1, static_cast<unsigned long long>(sink.line),
                static_cast<unsigned long long>(sink.offset),
                static_cast<double>(sink.us - run.startUs) / 1e6);
  return text;
}

std::string ReplayEventText(const TraceEvent& e, int64_t runStartUs) {
  JsonlSink sink;
  sink.SetRunOrigin(runStartUs);
  sink.Event(e);
  while (!sink.out.empty() && sink.out.back() == '\n') sink.out.pop_back();
  return sink.out;
}
