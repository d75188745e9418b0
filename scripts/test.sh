#!/usr/bin/env bash
# Builds everything and runs every test: first the optimised build, then the
# same suite under AddressSanitizer + UndefinedBehaviorSanitizer, then each
# libFuzzer target for a short while. Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
skipped=0

# One attribute of the top <testsuite> element of ctest's JUnit report.
junit_count() { sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n1; }

for preset in default asan tsan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  junit="$logs/$preset.xml"
  status=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || status=$?
  if [ ! -s "$junit" ]; then
    echo "tests: $passed passed, $((failed + 1)) failed, $skipped skipped"
    exit 1
  fi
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
done

# Each libFuzzer target for a short while; fails on any crash it finds.
echo "== fuzz"
./fuzz/run.sh 20

echo "tests: $passed passed, $failed failed, $skipped skipped"
