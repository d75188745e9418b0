#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark, then prints one table
# of the whole-system figures followed by the raw output of each benchmark.
#   BUILD_DIR            build tree to use (default build/default)
#   BENCH_CPU_SECONDS    length of the real-time sort cycle measured (default 60)
#   BENCH_STARTUP_RUNS   start-ups of panel and peer each (default 9)
#   BENCH_WINDOWS        "off" leaves out the Windows panel's start-up under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/default}
cpu_seconds=${BENCH_CPU_SECONDS:-60}
startup_runs=${BENCH_STARTUP_RUNS:-9}

./scripts/install-deps.sh
if [ "$build" = build/default ]; then
  cmake --preset default >/dev/null
else
  cmake --preset default -B "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target bench_system_cell bench_system_desktop \
  bench_peer_window bench_panel bench_cellsim bench_study bench_calibrate bench_recorder bench_replay trovik trovik-study \
  trovik-trace trovik_replay cellsim \
  >/dev/null
bin=$build/bin
out=$(mktemp -d /tmp/trovik_bench_XXXXXX)
trap 'rm -rf "$out"' EXIT
# The panels the benchmarks start keep their flight recorder on, as shipped,
# but write its traces here instead of the user's state folder.
export TROVIK_TRACE_DIR="$out/traces"

# A value from "key value" lines, or from a benchmark's JSON counters.
kv() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
js() {
  grep -o "\"$2\": [-0-9.e+]*" "$1" | head -n1 | awk '{ printf "%.4g", $2 }'
}

echo "== start-up and memory ($startup_runs runs each, Xvfb)" >&2
"$bin/bench_system_desktop" startup "$startup_runs" | tee "$out/startup.txt" >&2
echo "== CPU during a ${cpu_seconds} s sort cycle (Xvfb, real time)" >&2
"$bin/bench_system_desktop" cpu "$cpu_seconds" | tee "$out/cpu.txt" >&2
echo "== cell in virtual time" >&2
"$bin/bench_system_cell" --benchmark_out="$out/cell.json" --benchmark_out_format=json \
  2>&1 | tee "$out/cell.txt" >&2
for t in bench_panel bench_cellsim bench_study bench_calibrate bench_recorder bench_replay; do
  echo "== $t" >&2
  "$bin/$t" 2>&1 | tee "$out/$t.txt" >&2
done

if [ "${BENCH_WINDOWS:-on}" != off ]; then
  echo "== the Windows panel under Wine (windows-x64 preset, $startup_runs runs each)" >&2
  cmake --preset windows-x64 >/dev/null
  cmake --build --preset windows-x64 -j "$(nproc)" --target trovik cellsim bench_peer_window_win32 \
    >/dev/null
  bench/windows/startup_bench.sh build/windows-x64/bin "$startup_runs" | tee "$out/wine.txt" >&2
fi

s=$out/startup.txt
c=$out/cpu.txt
j=$out/cell.json
echo
echo "Trovik benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, build $build"
echo
echo "| Measure | Panel | Peer or ideal | Ratio | Target |"
echo "|---|---|---|---|---|"
echo "| Start-up, exec to window mapped (median) | $(kv "$s" startup_panel_ms) ms | $(kv "$s" startup_peer_ms) ms | $(kv "$s" startup_ratio) | ≤ 1.25 |"
echo "| Peak resident memory (median) | $(kv "$s" rss_panel_mb) MB | $(kv "$s" rss_peer_mb) MB | $(kv "$s" rss_ratio) | ≤ 1.25 |"
echo "| CPU during a ${cpu_seconds} s sort cycle | $(kv "$c" cpu_percent_of_core_schedstat) % of a core ($(kv "$c" cpu_macros_started) macros) | | | < 0.5 % |"
echo "| Cell throughput, virtual time | $(js "$j" parts_per_h) parts/h | $(js "$j" ideal_parts_per_h) parts/h | $(js "$j" ratio) | |"
echo "| Simulation speed, seeded run | $(js "$j" sim_h_per_s) simulated h per s | | | 8 h shift < 1 s |"
r=$out/bench_replay.txt
replay_cpu=$(sed -n 's/^median of [0-9]*: wall [0-9.]* s, CPU \([0-9.]*\) s.*/\1/p' "$r")
replay_rate=$(sed -n 's/.* \([0-9]*\) records per CPU second.*/\1/p' "$r")
echo "| Replay of a 24 h trace, CPU (median of 3) | $replay_cpu s ($replay_rate records per s) | | | < 1 s |"
k=$out/bench_calibrate.txt
cal_rate=$(sed -n 's/^read: .* \([0-9]*\) records per s$/\1/p' "$k")
cal_cpu=$(sed -n 's/^calibrate: wall [0-9.]* s, CPU \([0-9.]*\) s.*/\1/p' "$k")
check_wall=$(sed -n 's/^check: .* wall \([0-9.]*\) s,.*/\1/p' "$k")
echo "| Calibration of a 24 h trace, CPU on one core | $cal_cpu s (read at $cal_rate records per s) | | | < 1 s |"
echo "| Calibration's check, 10 runs of 24 h on two cores, wall | $check_wall s | | | < 5 s |"
if [ -s "$out/wine.txt" ]; then
  w=$out/wine.txt
  echo "| Windows under Wine: start-up to window shown (median) | $(kv "$w" wine_panel_startup_ms) ms | $(kv "$w" wine_peer_startup_ms) ms | | |"
  echo "| Windows under Wine: peak resident memory (median) | $(kv "$w" wine_panel_peak_kib) KiB | $(kv "$w" wine_peer_peak_kib) KiB | | |"
fi
