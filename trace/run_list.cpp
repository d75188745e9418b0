/*
 * Turns trace files into a list of runs and formats them for `list`. TraceListRuns hands the
 * reader a ListSink, which opens a TraceRunInfo at each RunBegins and updates the newest one with
 * every record, gap and end record that follows. TraceDefaultRun and TraceRunAsked pick a run
 * number out of that list. TraceRunHeading, TraceRunLine and TraceWallClockUtc render each run as
 * fixed-width columns.
 */
#include "trace/run_list.h"

#include <cstdio>
#include <ctime>

namespace {

// Notes each run as the reader hands it over.
class ListSink : public TraceSink {
 public:
  explicit ListSink(bool records) : records_(records) {}
  // With records false, only the file the reader marks as last is read, so a run's counts and
  // times then cover that file alone.
  bool ReadsFile(const TraceFileInfo&, bool last) override { return records_ || last; }
  void RunBegins(const TraceFileInfo& file) override {
    TraceRunInfo& run = runs.emplace_back();
    run.number = static_cast<int>(runs.size());
    run.pid = file.pid;
    run.wallClock = file.wallClock;
  }
  bool Event(const TraceEvent& e) override {
    if (runs.empty()) return true;
    TraceRunInfo& run = runs.back();
    if (run.records == 0) {
      run.firstUs = e.startUs;
      // A run missing its start record is marked cut only when every file was read; with records
      // false the first record seen comes from the run's last file and is rarely a start.
      if (e.kind != kTraceStart && run.whole && records_) {
        run.whole = false;
        run.cut = "it does not begin with its start record";
      }
    }
    ++run.records;
    run.lastUs = e.endUs;
    if (e.kind == kTraceEnd) {
      run.ended = true;
      run.exitCode = e.AsEnd().exitCode;
      run.signal = e.AsEnd().signal;
    }
    return true;
  }
  // Files missing or damaged; the ring's removal of the run's first files
  // comes before its first record.
  void Gap(const std::string& what) override {
    // Only the first cause is kept, as the words before the first colon: a gap "x: y" gives the
    // cut "x".
    if (runs.empty() || !runs.back().whole) return;
    runs.back().whole = false;
    runs.back().cut = what.substr(0, what.find(':'));
  }
  // A run without its end record is whole as far as it goes: "not ended"
  // says the rest. An empty file after the runs belongs to none of them.
  void CutOff(const TraceCutOff&) override {}
  std::vector<TraceRunInfo> runs;

 private:
  bool records_;
};

std::string Length(int64_t us) {
  char text[48];
  // A negative span, as from records out of order, shows as zero.
  const double seconds = static_cast<double>(us < 0 ? 0 : us) / 1e6;
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  } else {
    // From a minute up the length is rounded to whole seconds: 3725.6 s becomes 3726, shown as
    // 1:02:06.
    const long long s = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

}  // namespace

std::vector<TraceRunInfo> TraceListRuns(const std::vector<std::string>& files, int& failed,
                                        std::string& errors, bool records) {
  ListSink sink(records);
  failed = TraceReadFiles(files, sink, errors);
  return sink.runs;
}

int TraceDefaultRun(const std::vector<TraceRunInfo>& runs) {
  for (size_t i = runs.size(); i > 0; --i) {
    if (runs[i - 1].Complete()) return runs[i - 1].number;
  }
  return runs.empty() ? 0 : runs.back().number;
}

int TraceRunAsked(const std::string& text, int count) {
  if (text == "first") return count > 0 ? 1 : 0;
  if (text == "latest") return count;
  // At most nine digits, so std::stoi cannot overflow; signs and spaces are refused, so "+3" gives
  // 0.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int n = std::stoi(text);
  return n >= 1 && n <= count ? n : 0;
}

std::string TraceRunHeading() {
  return "run  process  started (UTC)        length       ended       whole";
}

std::string TraceRunLine(const TraceRunInfo& run) {
  char ended[32] = "not ended";
  if (run.ended && run.signal != 0) {
    std::snprintf(ended, sizeof ended, "signal %lld", static_cast<long long>(run.signal));
  } else if (run.ended) {
    std::snprintf(ended, sizeof ended, "exit %lld", static_cast<long long>(run.exitCode));
  }
  char line[256];
  std::snprintf(line, sizeof line, "%3d  %7u  %s  %11s  %-10s  %s", run.number, run.pid,
                TraceWallClockUtc(run.wallClock).c_str(), Length(run.lastUs - run.firstUs).c_str(),
                ended, run.whole ? "whole" : ("cut off: " + run.cut).c_str());
  return line;
}

std::string TraceWallClockUtc(int64_t wallClock) {
  char when[48] = "?";
  const time_t t = static_cast<time_t>(wallClock);
  tm utc{};
#ifdef _WIN32
  const bool known = gmtime_s(&utc, &t) == 0;
#else
  const bool known = gmtime_r(&t, &utc) != nullptr;
#endif
  // When the conversion fails the buffer keeps "?".
  if (known) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
  return when;
}
