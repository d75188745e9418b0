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

for preset in default asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  status=0
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.log" || status=$?
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$logs/$preset.log")
  bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$logs/$preset.log")
  skips=$(grep -c '(Skipped)$' "$logs/$preset.log" || true)
  passed=$((passed + ${total:-0} - ${bad:-0} - skips))
  failed=$((failed + ${bad:-0}))
  skipped=$((skipped + skips))
  if [ "$status" -ne 0 ] || [ -z "$total" ]; then
    echo "tests: $passed passed, $((failed > 0 ? failed : 1)) failed, $skipped skipped"
    exit 1
  fi
done

# Each libFuzzer target for a short while; fails on any crash it finds.
echo "== fuzz"
./fuzz/run.sh 20

echo "tests: $passed passed, $failed failed, $skipped skipped"
