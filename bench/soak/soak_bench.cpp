// 100,000 parts through the panel's sort cycle and the simulated cell in
// virtual time. Reports the parts, the simulated hours, the macros, and the
// growth of the resident set and of the heap in use from the moment the
// first thousand parts had arrived to the end; fails the run when sorting is
// not exact or the resident set grew by 1 MB or more.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/reliability/soak_driver.h"

namespace {

constexpr int64_t kMaxGrowthBytes = 1 << 20;

void BM_Soak(benchmark::State& state) {
  const auto parts = static_cast<int32_t>(state.range(0));
  SoakResult r;
  for (auto _ : state) r = RunSoak(parts, 2024);

  std::string why;
  if (!SortedExactly(r, &why)) {
    state.SkipWithError(("sorting not exact: " + why).c_str());
    return;
  }
  const int64_t rssGrowth = r.rssAtEndBytes - r.rssAtThousandBytes;
  const int64_t heapGrowth = r.heapAtEndBytes - r.heapAtThousandBytes;
  state.counters["parts"] = r.final.partsPlanned;
  state.counters["macros"] = static_cast<double>(r.macros);
  state.counters["sim_hours"] = static_cast<double>(r.final.timeMs) / 3.6e6;
  state.counters["rss_at_1000_KiB"] = static_cast<double>(r.rssAtThousandBytes) / 1024;
  state.counters["rss_growth_KiB"] = static_cast<double>(rssGrowth) / 1024;
  state.counters["heap_growth_B"] = static_cast<double>(heapGrowth);
  if (rssGrowth >= kMaxGrowthBytes) {
    state.SkipWithError("resident memory grew by 1 MB or more");
  }
}
BENCHMARK(BM_Soak)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
