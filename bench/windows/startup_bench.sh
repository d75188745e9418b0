#!/usr/bin/env bash
# Start-up to the window shown, and peak memory, of the Windows panel under
# Wine against a bare Win32 window with the same controls, side by side in
# one run (one Wine session: one display, one prefix, one server, warmed up
# first). Prints "key value" lines and a table.
#   bench/windows/startup_bench.sh BIN_DIR [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$here/../../scripts"
if [ -z "${TROVIK_WINE_SESSION:-}" ]; then
  exec "$scripts/wine-session" "$0" "$@"
fi
. "$scripts/wine-env.sh"
bin=$(cd "$1" && pwd)
runs=${2:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-wine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TROVIK_TRACE_DIR
TROVIK_TRACE_DIR=$(wine_path "$work/trace")
export WINELOADER
WINELOADER=$(wine_loader_for "$bin/trovik.exe")

# One start: milliseconds until a window named Trovik exists, then the peak
# resident memory (VmHWM, KiB) of the program's process once it is shown.
one_start() {
  local exe=$1 start end pid hwm
  start=$(date +%s%N)
  (cd "$work" && exec "$WINELOADER" "$exe" >/dev/null 2>&1) &
  pid=$!
  until xdotool search --onlyvisible --name '^Trovik$' >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "failed"; return; }
    sleep 0.005
  done
  end=$(date +%s%N)
  sleep 0.5
  # The Windows program runs in the Linux process whose command line names
  # it; of this session's prefix only (other sessions on the machine may run
  # a program of the same name).
  hwm=0
  for p in $(pgrep -f "$(basename "$exe")"); do
    local v
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    v=$(awk '/^VmHWM/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
    [ "${v:-0}" -gt "$hwm" ] && hwm=$v
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  until ! xdotool search --onlyvisible --name '^Trovik$' >/dev/null 2>&1; do sleep 0.02; done
  echo "$(((end - start) / 1000000)) $hwm"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Warm-up: the first start in a fresh prefix also settles it.
one_start "$bin/bench_peer_window_win32.exe" >/dev/null
one_start "$bin/trovik.exe" >/dev/null
: >"$work/panel" && : >"$work/peer"
for _ in $(seq "$runs"); do
  one_start "$bin/trovik.exe" >>"$work/panel"
  one_start "$bin/bench_peer_window_win32.exe" >>"$work/peer"
done
panel_ms=$(awk '{ print $1 }' "$work/panel" | median)
peer_ms=$(awk '{ print $1 }' "$work/peer" | median)
panel_kib=$(awk '{ print $2 }' "$work/panel" | median)
peer_kib=$(awk '{ print $2 }' "$work/peer" | median)
echo "wine_panel_startup_ms $panel_ms"
echo "wine_peer_startup_ms $peer_ms"
echo "wine_panel_peak_kib $panel_kib"
echo "wine_peer_peak_kib $peer_kib"
printf '%-34s %10s %10s\n' "Windows, under Wine ($runs runs)" "panel" "bare window"
printf '%-34s %10s %10s\n' "start-up to window shown (ms)" "$panel_ms" "$peer_ms"
printf '%-34s %10s %10s\n' "peak resident memory (KiB)" "$panel_kib" "$peer_kib"
