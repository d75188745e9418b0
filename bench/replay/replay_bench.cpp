// The replay's speed. The set-up records a run of the shipped configuration
// (time scale 1: the calls, polls and boxes of a real-time cycle) for
// 24 hours of the cell's time, with the panel's code and the cell library
// in virtual time, the trace's clock the cell's. trovik-trace replays it
// (the panel's code against the replay library, every record compared),
// each replay a process of its own; the figures are its wall and CPU time
// (the median of the runs), its page faults and the records it replayed per
// second of CPU.
// Goal: the 24 hours in under 1 s on one core (86,400 times real time).
// Then the cost of repeat records: a file of under a kilobyte whose repeat
// records claim 73 million polls in no time, refused (exit 2); goal: within
// 1 s and 16 MB of resident memory, whatever the repeats claim. And 42
// million polls in a time that holds them (the panel makes no such poll:
// the replay diverges at once), read and compared folded.
// Usage: bench_replay [cell hours, default 24] [replays, default 3] [folder]
// With a folder, the recorded trace is kept there (for a profile of
// trovik-trace replay FOLDER).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "robotlib/robot_api.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/repeated_polls.h"
#include "trace/trace_reader.h"

namespace fs = std::filesystem;

namespace {

// The cell's clock while the cycle runs; its last time once the window
// closes (which releases the library).
E2eRun* current = nullptr;
int64_t lastCellUs = 0;

int64_t CellClockUs() {
  int64_t ms = 0;
  if (current != nullptr && current->Extras().now != nullptr && current->Extras().now(&ms) == 0) {
    lastCellUs = ms * 1000;
  }
  return lastCellUs;
}

std::string TempDir(const char* tag) {
  std::string pattern = std::string("/tmp/trovik_") + tag + "_XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

// Records the cycle for hours of the cell's time into traceDir.
bool Record(const std::string& cellDir, double hours, const std::string& traceDir) {
  E2eRun run(cellDir);
  current = &run;
  TraceWriterSetClock(&CellClockUs);
  bool done = RecorderOpen(traceDir, uint64_t{1} << 32);
  std::string why;
  if (done && !run.Open(&why)) {
    std::fprintf(stderr, "bench_replay: %s\n", why.c_str());
    done = false;
  }
  if (done) {
    run.checkConservation = false;
    run.PressLoadConfiguration();
    run.giveUpMs = static_cast<int64_t>(hours * 3600 * 1000);
    run.PressReadSwitch();  // ended past giveUpMs with Cancel at the Ei prompt
    current = nullptr;
    run.Close();
  }
  RecorderEnd(0, 0);
  TraceWriterSetClock(nullptr);
  current = nullptr;
  return done;
}

struct TraceFigures {
  int64_t records = 0;
  int64_t calls = 0;
  int64_t spanUs = 0;
  uint64_t bytes = 0;
};

TraceFigures Measure(const std::string& traceDir) {
  struct Count : TraceSink {
    TraceFigures f;
    int64_t firstUs = -1;
    bool Event(const TraceEvent& e) override {
      ++f.records;
      f.calls += e.kind == kTraceCall;
      if (firstUs < 0) firstUs = e.startUs;
      f.spanUs = e.endUs - firstUs;
      return true;
    }
  } count;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(traceDir)) {
    files.push_back(e.path().string());
    count.f.bytes += fs::file_size(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string errors;
  if (TraceReadFiles(files, count, errors) != 0) std::fprintf(stderr, "%s", errors.c_str());
  return count.f;
}

struct Replayed {
  int status = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system of the replay process
  long faults = 0;        // its page faults (minor: memory touched first)
  long maxRssKb = 0;      // its peak resident memory
  std::string line;       // what it printed
};

Replayed Replay(const std::string& traceDir, const std::string& outFile) {
  Replayed r;
  std::fflush(stdout);  // the child's copy of the buffer is not written twice
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(outFile.c_str(), "w", stdout);
    if (out == nullptr) _exit(127);
    dup2(fileno(stdout), 2);
    execl(TROVIK_TRACE_TOOL, TROVIK_TRACE_TOOL, "replay", traceDir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.faults = usage.ru_minflt + usage.ru_majflt;
  r.maxRssKb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outFile);
  std::getline(in, r.line);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
  const int replays = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string cellDir = TempDir("replaybench_cell");
  const bool kept = argc > 3;
  const std::string traceDir = kept ? std::string(argv[3]) : TempDir("replaybench_trace");
  if (kept) fs::create_directories(traceDir);
  if (cellDir.empty() || traceDir.empty()) {
    std::fprintf(stderr, "bench_replay: no temporary folder\n");
    return 1;
  }
  {
    std::ifstream in(CELLSIM_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An endless supply of parts, so that the cycle runs for the whole time.
    const size_t at = config.find("count = ");
    if (at != std::string::npos) config.replace(at, config.find('\n', at) - at, "count = 1000000");
    std::ofstream(fs::path(cellDir) / "config_6an.klc") << config;
  }
  int code = 0;
  // Repeat records: what they cost is the file's, not their repeats'.
  struct Bomb {
    const char* what;
    int runs;
    int64_t runUs;
    int status;  // the replay's exit code
  } bombs[] = {
      {"repeats claimed in no time", 70, 0, 2},
      {"repeats in a time that holds them", 40, kFullRunUs, 1},
  };
  bool bounded = true;
  for (const Bomb& b : bombs) {
    const std::string file = cellDir + "/bomb.trace";
    const std::string bytes = RepeatedPollTrace(b.runs, b.runUs, LIB_EXPECTED_VERSION);
    std::ofstream(file, std::ios::binary) << bytes;
    const Replayed r = Replay(file, cellDir + "/bomb.txt");
    std::printf("%s: %zu bytes for %lld polls: exit %d, wall %.3f s, CPU %.3f s, %.1f MB: %s\n",
                b.what, bytes.size(), static_cast<long long>(b.runs) * kTraceMaxRunRecords + 1,
                r.status, r.wallSeconds, r.cpuSeconds, static_cast<double>(r.maxRssKb) / 1024,
                r.line.c_str());
    if (r.status != b.status) code = 1;
    if (b.status == 2) bounded = r.wallSeconds < 1 && r.maxRssKb < 16 * 1024;
  }
  std::printf("goal: repeats claimed in no time refused within 1 s and 16 MB: %s\n",
              bounded ? "met" : "missed");
  if (!Record(cellDir, hours, traceDir)) {
    code = 1;
  } else {
    const TraceFigures t = Measure(traceDir);
    std::printf("trace: %.2f h of recorded time, %lld records (%lld library calls), %llu bytes\n",
                static_cast<double>(t.spanUs) / 3.6e9, static_cast<long long>(t.records),
                static_cast<long long>(t.calls), static_cast<unsigned long long>(t.bytes));
    std::vector<Replayed> runs;
    for (int i = 0; i < replays; ++i) {
      runs.push_back(Replay(traceDir, cellDir + "/replay.txt"));
      const Replayed& r = runs.back();
      std::printf("replay %d: exit %d, wall %.3f s, CPU %.3f s, %ld page faults: %s\n", i + 1,
                  r.status, r.wallSeconds, r.cpuSeconds, r.faults, r.line.c_str());
      if (r.status != 0) code = 1;
    }
    std::sort(runs.begin(), runs.end(),
              [](const Replayed& a, const Replayed& b) { return a.cpuSeconds < b.cpuSeconds; });
    const Replayed& m = runs[runs.size() / 2];
    const double recorded = static_cast<double>(t.spanUs) / 1e6;
    std::printf(
        "median of %d: wall %.3f s, CPU %.3f s; %.0f records per CPU second; "
        "%.0f times real time\n",
        replays, m.wallSeconds, m.cpuSeconds, static_cast<double>(t.records) / m.cpuSeconds,
        recorded / m.cpuSeconds);
    std::printf("goal: 24 h in under 1 s on one core (>= 86400 times real time): %s\n",
                recorded / m.cpuSeconds >= 86400 ? "met" : "missed");
  }
  fs::remove_all(cellDir);
  if (!kept) fs::remove_all(traceDir);
  return code;
}
