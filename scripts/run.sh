#!/usr/bin/env bash
# Builds the panel, the simulated cell and the live cell view, then starts the
# view beside the panel. The cell library and its default configuration and
# script are found through the build's own layout, so this runs from any
# directory. Closing the panel also closes the view.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin=./build/default/bin
view_pid=""
if [ -x "$bin/cellview" ]; then
  "$bin/cellview" &
  view_pid=$!
fi
status=0
"$bin/trovik" "$@" || status=$?
if [ -n "$view_pid" ]; then kill "$view_pid" 2>/dev/null || true; fi
exit "$status"
