#!/usr/bin/env bash
# Builds everything and runs every test: first the optimised build, then the
# same suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# shared-memory view under ThreadSanitizer, then the 32- and 64-bit Windows
# builds with their tests under Wine, then each libFuzzer target for a short
# while. Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
logs=$(mktemp -d)
. ./scripts/wine-env.sh
trap 'wine_session_end; rm -rf "$logs"' EXIT
passed=0
failed=0
skipped=0

# One attribute of the top <testsuite> element of ctest's JUnit report.
junit_count() { sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n1; }

# Runs one preset's tests (ctest arguments after the preset) and adds the
# JUnit counts to the totals; ends the run on a failure.
run_tests() {
  local preset=$1
  shift
  echo "== $preset: tests"
  local junit="$logs/$preset.xml"
  local status=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" "$@" || status=$?
  if [ ! -s "$junit" ]; then
    echo "tests: $passed passed, $((failed + 1)) failed, $skipped skipped"
    exit 1
  fi
  local total bad skips
  total=$(junit_count "$junit" tests)
  bad=$(junit_count "$junit" failures)
  skips=$(( $(junit_count "$junit" skipped) + $(junit_count "$junit" disabled) ))
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
  if [ "$status" -ne 0 ] || [ "$total" -eq 0 ]; then
    echo "tests: $passed passed, $((failed > 0 ? failed : 1)) failed, $skipped skipped"
    exit 1
  fi
}

build() {
  echo "== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

for preset in default asan tsan; do
  build "$preset"
  run_tests "$preset"
done

# The Windows builds: 32-bit (the cell PC's) and 64-bit, their tests under
# Wine, each preset in one Wine session (a display, a prefix, a server).
# The checks that read the built files run on this host for both; running
# 32-bit programs needs a kernel with 32-bit support, which not every Linux
# host has.
for preset in windows windows-x64; do
  build "$preset"
  if [ "$preset" = windows ] && ! wine_can_run_32bit; then
    echo "== windows: this host cannot run 32-bit programs; only the checks of the built files run"
    run_tests "$preset" -L host
  else
    wine_session_begin
    run_tests "$preset"
    wine_session_end
  fi
done

# Each libFuzzer target for a short while; fails on any crash it finds.
echo "== fuzz"
./fuzz/run.sh 20

echo "tests: $passed passed, $failed failed, $skipped skipped"
