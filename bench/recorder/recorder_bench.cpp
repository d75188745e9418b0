// The flight recorder's cost, from a seeded run of the panel's own code and
// the cell library in virtual time with the shipped configuration (whose
// time scale is 1: the same calls, polls and boxes as a real-time cycle):
//   bytes per hour of a real-time cycle, and the hours the default ring holds
//   CPU of the run with the recorder on and off, as a share of one core over
//   the simulated time (panel and cell library together: an upper bound of
//   the panel's own share in real time)
//   CPU per recorded call (a switch poll: sleep, responding, mod)
// Usage: bench_recorder [simulated hours, default 2]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "tests/support/e2e_harness.h"
#include "trace/trace_reader.h"

namespace fs = std::filesystem;

namespace {

E2eRun* current = nullptr;

int64_t CellClockUs() {
  int64_t ms = 0;
  if (current != nullptr && current->Extras().now != nullptr) current->Extras().now(&ms);
  return ms * 1000;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string TempDir(const char* tag) {
  std::string pattern = std::string("/tmp/trovik_") + tag + "_XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? made : "/tmp";
}

struct RunFigures {
  double simSeconds = 0;
  double cpuSeconds = 0;
  uint64_t traceBytes = 0;
  int64_t records = 0;
  int64_t calls = 0;
  size_t cycles = 0;
};

uint64_t FolderBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) total += fs::file_size(e.path());
  return total;
}

RunFigures Run(const std::string& cellDir, double hours, const std::string& traceDir) {
  RunFigures f;
  const int64_t limitMs = static_cast<int64_t>(hours * 3600 * 1000);
  E2eRun run(cellDir);
  current = &run;
  TraceWriterSetClock(&CellClockUs);
  if (!traceDir.empty()) RecorderOpen(traceDir, kTraceDefaultMaxBytes);
  std::string why;
  if (!run.Open(&why)) {
    std::fprintf(stderr, "bench_recorder: %s\n", why.c_str());
    std::exit(1);
  }
  run.checkConservation = false;
  run.PressLoadConfiguration();
  run.giveUpMs = limitMs;
  const double before = CpuSeconds();
  run.PressReadSwitch();
  f.cpuSeconds = CpuSeconds() - before;
  f.simSeconds = static_cast<double>(run.Snapshot().timeMs) / 1000.0;
  f.cycles = run.cycles.size();
  RecorderEnd(0, 0);
  TraceWriterSetClock(nullptr);
  current = nullptr;
  if (!traceDir.empty()) {
    f.traceBytes = FolderBytes(traceDir);
    struct Count : TraceSink {
      int64_t records = 0, calls = 0;
      bool Event(const TraceEvent& e) override {
        ++records;
        calls += e.kind == kTraceCall;
        return true;
      }
    } count;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(traceDir)) files.push_back(e.path().string());
    std::string errors;
    TraceReadFiles(files, count, errors);
    f.records = count.records;
    f.calls = count.calls;
  }
  return f;
}

// ns of CPU per recorded record, for the poll's three records.
double NsPerRecord(const std::string& dir) {
  static int64_t now = 0;
  TraceWriterSetClock([] { return now; });
  RecorderOpen(dir, kTraceDefaultMaxBytes);
  const int n = 3000000;
  const double before = CpuSeconds();
  int32_t mod = 7;
  int32_t responding = 1;
  for (int i = 0; i < n / 3; ++i) {
    TraceFields sleep;
    sleep.Int(5);
    TraceWriterRecord(kTraceSleep, now, now + 5000, sleep);
    now += 5000;
    TraceFields r;
    r.Int(23);
    r.Int(0);
    r.OutInt(&responding);
    TraceWriterRecord(kTraceCall, now, now + 2, r);
    TraceFields m;
    m.Int(86);
    m.Int(0);
    m.Int(0);
    m.Int(3);
    m.OutInt(&mod);
    TraceWriterRecord(kTraceCall, now, now + 2, m);
    // A new reading every 4 polls, as at the shipped scan period.
    if (i % 4 == 3) ++mod;
  }
  const double cpu = CpuSeconds() - before;
  RecorderEnd(0, 0);
  TraceWriterSetClock(nullptr);
  return cpu * 1e9 / n;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string cellDir = TempDir("recbench_cell");
  {
    std::ifstream in(CELLSIM_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An endless supply of parts, so the cycle runs for the whole time.
    const size_t at = config.find("count = ");
    if (at != std::string::npos) config.replace(at, config.find('\n', at) - at, "count = 1000000");
    std::ofstream(fs::path(cellDir) / "config_6an.klc") << config;
  }
  const std::string traceDir = TempDir("recbench_trace");

  const RunFigures off = Run(cellDir, hours, "");
  const RunFigures on = Run(cellDir, hours, traceDir);
  const double perHour = static_cast<double>(on.traceBytes) / (on.simSeconds / 3600.0);
  std::printf("simulated run: %.2f h, %zu cycles, %lld records (%lld library calls)\n",
              on.simSeconds / 3600, on.cycles, static_cast<long long>(on.records),
              static_cast<long long>(on.calls));
  std::printf("trace: %llu bytes, %.0f bytes per hour, %.2f bytes per record\n",
              static_cast<unsigned long long>(on.traceBytes), perHour,
              static_cast<double>(on.traceBytes) / static_cast<double>(on.records));
  std::printf("default ring (%llu MiB) holds %.0f hours\n",
              static_cast<unsigned long long>(kTraceDefaultMaxBytes >> 20),
              static_cast<double>(kTraceDefaultMaxBytes) / perHour);
  std::printf("CPU over simulated time (panel + cell library): recorder off %.4f %%, on %.4f %%\n",
              100 * off.cpuSeconds / off.simSeconds, 100 * on.cpuSeconds / on.simSeconds);
  const double ns = NsPerRecord(traceDir);
  const double recordsPerSecond = static_cast<double>(on.records) / on.simSeconds;
  std::printf("CPU per recorded record: %.0f ns; at %.1f records per second: %.4f %% of a core\n",
              ns, recordsPerSecond, 100 * ns * recordsPerSecond / 1e9);
  fs::remove_all(cellDir);
  fs::remove_all(traceDir);
  return 0;
}
