// The panel's own CPU time: one sort-cycle iteration with library entry
// points that return at once and sleeps that cost nothing, and one sort
// decision.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "app/main_form.h"
#include "cell/sort_decision.h"
#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"
#include "tests/support/fake_robot_library.h"

namespace {

// Minimal entry points for the cycle: every switch read sees a fresh mod
// value, the macro has stopped at the first poll, and the syntax query
// ends the run after the wanted number of iterations.
int32_t modCounter = 0;
int64_t iterationsLeft = 0;

StatusCode ModGet(KlvHandle, int32_t, int32_t* mod) {
  *mod = ++modCounter;
  return 0;
}
StatusCode ValueGet(KlvHandle, int32_t n, int32_t* value) {
  *value = (modCounter >> n) & 1;
  return 0;
}
StatusCode Responding(int32_t* flag) {
  *flag = 1;
  return 0;
}
StatusCode Execute(KlvHandle, const char*, int32_t) {
  return 0;
}
StatusCode Running(KlvHandle, int32_t* flag) {
  *flag = 0;
  return 0;
}
StatusCode SyntaxErr(KlvHandle, int32_t* flag) {
  *flag = 0;
  return --iterationsLeft > 0 ? 0 : 1;
}
StatusCode ErrMsgSizeOf(StatusCode, int32_t*) {
  return 1;
}

// Binds a window to the fake, then puts the quick entry points in place.
struct Cell {
  Cell() : form(nullptr) {
    RobotApi.klvSwitchModGet = ModGet;
    RobotApi.klvSwitchValueGet = ValueGet;
    RobotApi.klvLptEiResponding = Responding;
    RobotApi.klvScriptMacroExecute = Execute;
    RobotApi.klvScriptRunning = Running;
    RobotApi.klvSyntaxErr = SyntaxErr;
    RobotApi.klvErrMsgSizeOf = ErrMsgSizeOf;  // the closing report skips its lookup
    RobotApi.klvErrMsgGet = nullptr;
  }
  TestDesktop desktop;
  FakeRobotLibrary fake;
  TMainForm form;
};

void BM_SortCycleIteration(benchmark::State& state) {
  Cell cell;
  const int64_t iterationsPerRun = state.range(0);
  for (auto _ : state) {
    iterationsLeft = iterationsPerRun;
    cell.form.bnReadSwitch->Click();
    cell.desktop.boxes.clear();  // the one report that ends the run
  }
  state.SetItemsProcessed(state.iterations() * iterationsPerRun);
  // CPU seconds per cycle iteration.
  state.counters["per_iteration"] =
      benchmark::Counter(static_cast<double>(state.iterations() * iterationsPerRun),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortCycleIteration)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ChooseMacro(benchmark::State& state) {
  SortState sort;
  int32_t word = 0;
  for (auto _ : state) {
    const SortDecision decision = ChooseMacro(sort, word);
    sort = decision.Next;
    benchmark::DoNotOptimize(decision.Macro);
    word = (word + 37) & 127;
  }
}
BENCHMARK(BM_ChooseMacro)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
