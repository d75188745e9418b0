// The three figures of a throughput study on this machine:
//   BM_Shift        one eight-hour shift of the shipped cell on one core: the
//                   panel's own code (5 ms switch polls) against the library;
//                   view:0 as a study runs it, view:1 with the live view on
//   BM_StatusQuery  one klvLptEiResponding through the bound table, on the
//                   driven clock with a loaded configuration; view:0 as a
//                   study runs, view:1 with the live view published as the
//                   shipped configuration has it
//   BM_Sweep        the tool on a sweep, over every core; its counter
//                   sweep_1000x8h_s extrapolates to 100 combinations x 10
//                   seeds x 8 h
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cellsim/cellsim_api.h"
#include "platform/winapi.h"
#include "robotlib/robot_api.h"
#include "study/study_config.h"
#include "study/study_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kShiftMs = 8LL * 3600 * 1000;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RunPlan ShippedShift() {
  RunPlan plan;
  std::string why;
  plan.configText = RunConfiguration(Read(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc"), {}, 2024,
                                     kShiftMs, &why);
  plan.scriptText = Read(fs::path(CELLSIM_DATA_DIR) / "tarefa3.klv");
  plan.durationMs = kShiftMs;
  plan.bufferCapacity = 6;
  return plan;
}

// The live view on, as the shipped configuration has it: every entry call
// then republishes the snapshot into shared memory.
void WithView(RunPlan& plan) {
  std::string& text = plan.configText;
  const std::string off = "publish = off", shipped = "name = /trovik-cellsim";
  const size_t at = text.find(off);
  if (at != std::string::npos) text.replace(at, off.size(), "publish = on");
  const size_t nameAt = text.find(shipped);
  if (nameAt != std::string::npos) {
    text.replace(nameAt, shipped.size(), "name = /trovik-study-bench-" + std::to_string(getpid()));
  }
}

void BM_Shift(benchmark::State& state) {
  RunPlan plan = ShippedShift();
  if (state.range(0) == 1) WithView(plan);
  int64_t parts = 0;
  for (auto _ : state) {
    const RunResult r = RunStudy(plan);
    if (!r.completed || !r.conserved || r.Faulted() || r.setupError[0] != '\0') {
      state.SkipWithError("the shift did not run to its end cleanly");
      return;
    }
    parts += r.partsSorted;
  }
  state.counters["parts"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
  state.counters["sim_h_per_s"] = benchmark::Counter(8.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Shift)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StatusQuery(benchmark::State& state) {
  char pattern[] = "/tmp/trovik_study_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path dir = pattern;
  RunPlan plan = ShippedShift();
  if (state.range(0) == 1) WithView(plan);
  std::ofstream(dir / "config_6an.klc", std::ios::binary) << plan.configText;
  // The event log is named relative to the current directory, as in a run.
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir);
  bool ok = BindRobotLibrary() == 0;
  auto useDriven = reinterpret_cast<decltype(&cellsimClockUseDriven)>(
      ok ? GetProcAddress(RobotApi.Module, "cellsimClockUseDriven") : nullptr);
  ok = ok && useDriven != nullptr && useDriven(1) == 0;
  ok = ok && RobotApi.klvConfigFileLoad("config_6an.klc") == 0;
  int32_t responding = 0;
  if (ok) {
    for (auto _ : state) {
      RobotApi.klvLptEiResponding(&responding);
      benchmark::DoNotOptimize(responding);
    }
  }
  if (!ok || responding != 1) state.SkipWithError("the cell library could not be set up");
  if (RobotApi.Module != nullptr) {
    RobotApi.klvConfigClear();
    UnbindRobotLibrary();
  }
  fs::current_path(oldDir);
  fs::remove_all(dir);
}
BENCHMARK(BM_StatusQuery)->ArgName("view")->Arg(0)->Arg(1);

void BM_Sweep(benchmark::State& state) {
  // 10 combinations x 2 seeds x 8 h, the tool's own process pool on every core.
  const std::string command = std::string(TROVIK_STUDY) +
                              " --hours 8 --seeds 2 --vary buffer=2,4,6,8,10"
                              " --vary pallet_capacity=6,8 >/dev/null 2>&1 </dev/null";
  const int runs = 20;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sweep failed");
      return;
    }
  }
  const double perRun = seconds / (runs * static_cast<double>(state.iterations()));
  state.counters["runs_per_s"] = 1.0 / perRun;
  state.counters["sweep_1000x8h_s"] = 1000 * perRun;
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
