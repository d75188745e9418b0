// The panel's own code and the cell library together, in virtual time, with
// the shipped configuration (seeded, 200 parts) and script:
//   BM_SeededRunSpeed   simulated hours per wall-clock second of the run
//   BM_CellThroughput   parts per hour that panel and library achieve,
//                       against the ideal of the same script: the sum of the
//                       durations of the macros that carried parts, as if
//                       every end were seen at once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/e2e_harness.h"

namespace fs = std::filesystem;

namespace {

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

bool CarriesAPart(const std::string& macro) {
  return macro.rfind("leva_", 0) == 0 || macro.rfind("vaga_palet", 0) == 0;
}

// A directory with the shipped configuration, its view turned off; the
// script comes from the library's data directory.
class ShippedCell {
 public:
  ShippedCell() {
    char pattern[] = "/tmp/trovik_cellbench_XXXXXX";
    const char* made = mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
    std::ifstream in(CELLSIM_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = config.find("publish = on");
    if (at != std::string::npos) config.replace(at, 12, "publish = off");
    std::ofstream(fs::path(dir) / "config_6an.klc") << config;
  }
  ~ShippedCell() { fs::remove_all(dir); }
  std::string dir;
};

void BM_SeededRunSpeed(benchmark::State& state) {
  ShippedCell cell;
  double simHours = 0;
  int64_t parts = 0;
  for (auto _ : state) {
    E2eRun run(cell.dir);
    std::string why;
    if (!run.Open(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    run.checkConservation = false;
    run.endWhen = AllSorted;
    run.PressLoadConfiguration();
    run.PressReadSwitch();
    CellSnapshot s = run.Snapshot();
    if (run.gaveUp || s.shippedMisplaced != 0 || run.Desktop().boxes.size() != 1) {
      state.SkipWithError("the run did not sort every part");
      return;
    }
    simHours += static_cast<double>(s.timeMs) / 3.6e6;
    parts += s.partsPlanned;
  }
  state.counters["sim_h_per_s"] = benchmark::Counter(simHours, benchmark::Counter::kIsRate);
  state.counters["sim_h"] = simHours / static_cast<double>(state.iterations());
  state.counters["parts"] = static_cast<double>(parts / state.iterations());
}
BENCHMARK(BM_SeededRunSpeed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CellThroughput(benchmark::State& state) {
  ShippedCell cell;
  for (auto _ : state) {
    E2eRun run(cell.dir);
    std::string why;
    if (!run.Open(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    // Watch the library's running flag every 5 ms of simulated time, so
    // that each macro's own end is known, not only the poll that saw it.
    int64_t openStart = -1;
    std::string openMacro;
    double carrying = 0, all = 0;
    int64_t firstStart = -1, sortedAt = -1;
    run.clockStepMs = 5;
    run.checkConservation = false;
    run.endWhen = AllSorted;
    run.onMacroStarted = [&](E2eRun&, const CycleRecord& c) {
      openStart = c.world.timeMs;
      openMacro = c.macro;
      if (firstStart < 0 && CarriesAPart(c.macro)) firstStart = c.world.timeMs;
    };
    run.onClockStep = [&](E2eRun& r) {
      if (openStart < 0 && sortedAt >= 0) return;
      CellSnapshot s = r.Snapshot();
      if (openStart >= 0 && !s.running) {
        double d = static_cast<double>(s.timeMs - openStart);
        all += d;
        if (CarriesAPart(openMacro)) carrying += d;
        openStart = -1;
      }
      if (sortedAt < 0 && AllSorted(s)) sortedAt = s.timeMs;
    };
    run.PressLoadConfiguration();
    run.PressReadSwitch();
    CellSnapshot s = run.Snapshot();
    if (run.gaveUp || sortedAt < 0 || firstStart < 0 || carrying <= 0) {
      state.SkipWithError("the run did not sort every part");
      return;
    }
    const double span = static_cast<double>(sortedAt - firstStart);
    const double parts = s.partsPlanned;
    state.counters["parts_per_h"] = parts / span * 3.6e6;
    state.counters["ideal_parts_per_h"] = parts / carrying * 3.6e6;
    state.counters["ratio"] = carrying / span;
    state.counters["busy_share"] = all / span;  // any macro running
    state.counters["macros"] = static_cast<double>(run.cycles.size());
  }
}
BENCHMARK(BM_CellThroughput)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
