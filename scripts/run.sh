#!/usr/bin/env bash
# Installs what the panel needs (scripts/install-deps.sh --run), builds only
# the panel, the simulated cell and the live cell view (no tests, no
# benchmarks: scripts/test.sh builds those), then starts the view beside the
# panel: the view waits for the panel's window (titled
# "Trovik") and stands to its side, or above or below it, shrunk where the
# screen leaves too little room, so that it never covers the panel, with or
# without a window manager. The cell library and its default configuration and
# script are found through the build's own layout, so this runs from any
# directory. When the panel ends, however it ends (closed, Ctrl+C, a signal to
# this script), the view is ended too.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh --run
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target trovik cellsim trovik-view

bin=./build/default/bin
view_pid=""
panel_pid=""
end_children() {
  # A background job of a non-interactive shell ignores SIGINT, so the view
  # is ended with SIGTERM; the panel gets the signal the script got.
  if [ -n "$panel_pid" ]; then kill -"${1:-TERM}" "$panel_pid" 2>/dev/null || true; fi
  if [ -n "$view_pid" ]; then kill -TERM "$view_pid" 2>/dev/null || true; fi
}
trap 'end_children TERM' EXIT
trap 'end_children INT; wait; exit 130' INT
trap 'end_children TERM; wait; exit 143' TERM

"$bin/trovik-view" --beside Trovik &
view_pid=$!
status=0
"$bin/trovik" "$@" &
panel_pid=$!
wait "$panel_pid" || status=$?
panel_pid=""
exit "$status"
