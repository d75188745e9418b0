#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, in a build tree of the whole
# project configured with TROVIK_FUZZ=ON (build/fuzz), and runs each for the
# given number of seconds (default 20). Fails when a target finds a crash, a leak, a
# sanitizer report, a time-out or a broken check; the input that did it is
# left in build/fuzz/artifacts/<target>/.
#
#   fuzz/run.sh [seconds] [target ...]     targets: config script text jsonl trace import calibrate
#
# Seeds: fuzz/corpus/<target>/, the fuzz/regressions/<target>/ cases, the
# shipped files in cellsim/data/ (config, script) and the recorded event
# logs in tests/cellview/data/ (jsonl); fuzz/corpus/trace/ holds panel traces,
# fuzz/corpus/import/ their exports. New inputs go to build/fuzz/corpus/<target>/,
# which is kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config script text jsonl trace import calibrate)

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTROVIK_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build "$build" -j 2 --target "${build_targets[@]}"

status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  seeds=("fuzz/corpus/$target" "fuzz/regressions/$target")
  case "$target" in
    config | script) seeds+=(cellsim/data) ;;
    jsonl) seeds+=(tests/cellview/data) ;;
    calibrate) seeds+=(fuzz/corpus/trace) ;;  # and its own: a study run in virtual time
  esac
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" "$work" "${seeds[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$build/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target FAILED; its log: $build/fuzz_$target.log, its input:"
    ls -1 "$artifacts"
    tail -n 40 "$build/fuzz_$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/fuzz_$target.log" || true
  fi
done
exit $status
