// Speed of the simulated cell: simulated time per wall-clock second for the
// panel's sort cycle in virtual time (the shipped 200-part run, and an
// 8-hour shift), and the cost of one status query.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_form.h"
#include "cellsim/cellsim_api.h"
#include "platform/testing/test_desktop.h"
#include "robotlib/klv_api.h"

namespace {

struct Lib {
  void* handle = nullptr;
  decltype(&cellsimSnapshotGet) snapshot = nullptr;
  decltype(&cellsimClockUseDriven) useDriven = nullptr;
  decltype(&cellsimClockAdvance) advance = nullptr;
  decltype(&cellsimEiDropAfter) dropEi = nullptr;
  klvConfigFileLoad_fn* load = nullptr;
  klvRobotHandleGet_fn* robotHandle = nullptr;
  klvRobotScriptFileAssign_fn* assign = nullptr;
  klvScriptMacroExecute_fn* execute = nullptr;
  klvScriptRunning_fn* running = nullptr;
};

Lib& L() {
  static Lib l = [] {
    Lib x;
    // The shipped configuration publishes its view; measure that cost, but
    // under a name of this run's own, off a live view's default one.
    std::string view = "/trovik-bench-" + std::to_string(getpid());
    setenv("TROVIK_CELLSIM_VIEW", view.c_str(), 0);
    x.handle = dlopen(CELLSIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!x.handle) return x;
    auto get = [&](const char* name) { return dlsym(x.handle, name); };
    x.snapshot = reinterpret_cast<decltype(x.snapshot)>(get("cellsimSnapshotGet"));
    x.useDriven = reinterpret_cast<decltype(x.useDriven)>(get("cellsimClockUseDriven"));
    x.advance = reinterpret_cast<decltype(x.advance)>(get("cellsimClockAdvance"));
    x.dropEi = reinterpret_cast<decltype(x.dropEi)>(get("cellsimEiDropAfter"));
    x.load = reinterpret_cast<klvConfigFileLoad_fn*>(get("klvConfigFileLoad"));
    x.robotHandle = reinterpret_cast<klvRobotHandleGet_fn*>(get("klvRobotHandleGet"));
    x.assign = reinterpret_cast<klvRobotScriptFileAssign_fn*>(get("klvRobotScriptFileAssign"));
    x.execute = reinterpret_cast<klvScriptMacroExecute_fn*>(get("klvScriptMacroExecute"));
    x.running = reinterpret_cast<klvScriptRunning_fn*>(get("klvScriptRunning"));
    return x;
  }();
  return l;
}

// A directory holding the shipped configuration with another part count;
// the panel opens its bare file name there first.
std::string DirectoryWithCount(int count) {
  std::ifstream in(CELLSIM_DATA_DIR "/config_6an.klc");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  size_t at = s.find("count = 200");
  if (at != std::string::npos) s.replace(at, 11, "count = " + std::to_string(count));
  char dir[] = "/tmp/bench_cellsim_XXXXXX";
  if (!mkdtemp(dir)) return "";
  std::ofstream(std::string(dir) + "/config_6an.klc") << s;
  return dir;
}

CellSnapshot Snap() {
  CellSnapshot s;
  std::memset(&s, 0, sizeof s);
  L().snapshot(&s, sizeof s);
  return s;
}

// One press of each button with the panel's own code; the cycle ends when
// stop says so, through an Ei outage answered with Cancel. Simulated ms.
template <typename Stop>
int64_t PanelRun(Stop stop) {
  Lib& l = L();
  l.useDriven(1);
  TestDesktop desktop;
  bool dropped = false;
  desktop.onSleep = [&](DWORD ms) {
    l.advance(static_cast<int32_t>(ms));
    if (ms == 500 && !dropped && stop(Snap())) {
      l.dropEi(0, 60000);
      dropped = true;
    }
  };
  desktop.answerBox = [](const BoxRecord& b) { return b.style == 0x15 ? IDCANCEL : IDRETRY; };
  TMainForm form(nullptr);
  form.bnLoadConfigurationClick(nullptr);
  form.bnReadSwitchClick(nullptr);
  int64_t t = Snap().timeMs;
  form.DoDestroy();
  return t;
}

void BM_SortRun200(benchmark::State& state) {
  int64_t simulated = 0;
  for (auto _ : state) {
    simulated += PanelRun([](const CellSnapshot& s) {
      return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
             s.bufferCount == 0;
    });
  }
  state.counters["sim_s_per_wall_s"] =
      benchmark::Counter(static_cast<double>(simulated) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SortRun200)->Unit(benchmark::kMillisecond);

// An 8-hour shift of the sort cycle; the target is well under a second.
void BM_EightHourShift(benchmark::State& state) {
  constexpr int64_t kShiftMs = 8LL * 3600 * 1000;
  std::string dir = DirectoryWithCount(100000);
  char previous[4096];
  if (dir.empty() || !getcwd(previous, sizeof previous) || chdir(dir.c_str()) != 0) {
    state.SkipWithError("no temporary directory");
    return;
  }
  int64_t simulated = 0;
  for (auto _ : state) {
    simulated += PanelRun([](const CellSnapshot& s) { return s.timeMs >= kShiftMs; });
  }
  if (chdir(previous) != 0) state.SkipWithError("cannot go back");
  std::remove((dir + "/config_6an.klc").c_str());
  rmdir(dir.c_str());
  state.counters["sim_s_per_wall_s"] =
      benchmark::Counter(static_cast<double>(simulated) / 1000.0, benchmark::Counter::kIsRate);
  state.counters["parts"] = Snap().partsDelivered;
}
BENCHMARK(BM_EightHourShift)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StatusQuery(benchmark::State& state) {
  Lib& l = L();
  l.useDriven(state.range(0));
  l.load("config_6an.klc");
  KlvHandle robot = 0;
  l.robotHandle(1, &robot);
  l.assign(robot, "tarefa3.klv");
  l.execute(robot, "descanso", 1);
  int32_t running = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l.running(robot, &running));
  }
  state.SetLabel(state.range(0) ? "driven clock" : "monotonic clock");
}
BENCHMARK(BM_StatusQuery)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
