#!/usr/bin/env bash
# A run recorded by the Windows build under Wine, replayed by the Linux
# build's trovik-trace: "identical" and exit 0, else the replay's report.
# Usage: windows_to_linux.sh WINE_RUN RECORDER.exe LINUX_TROVIK_TRACE WORK_DIR
# Exit 77 (skipped) when the Linux tool has not been built.
set -euo pipefail
wine_run=$1
recorder=$2
tool=$3
work=$4
if [ ! -x "$tool" ]; then
  echo "skipped: no Linux trovik-trace at $tool (build the default preset first)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$recorder" "$work/traces"
status=0
"$tool" replay "$work/traces" >"$work/replay.txt" 2>&1 || status=$?
cat "$work/replay.txt"
if [ "$status" -ne 0 ] || ! grep -q '^identical: ' "$work/replay.txt"; then
  echo "the Linux build did not replay the Windows build's run identically (exit $status)"
  exit 1
fi
rm -rf "$work"
