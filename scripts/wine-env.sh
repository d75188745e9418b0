# Sourced by the Wine scripts: the Wine programs for 64-bit and 32-bit
# Windows programs, and the settings every run here uses (no debug output,
# no Mono or Gecko install prompt, a private prefix).
#
# A 32-bit Windows program needs Wine's 32-bit loader, a 32-bit Linux
# program: on a kernel without 32-bit support it cannot start, and
# wine_can_run_32bit says so.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/trovik/wine}"
wine_lib=/usr/lib/wine
if [ -x "$wine_lib/wineserver64" ]; then
  export WINESERVER="$wine_lib/wineserver64"
else
  export WINESERVER="$wine_lib/wineserver32"
fi
WINE64="$wine_lib/wine64"
WINE32="$wine_lib/wine"

wine_can_run_32bit() { [ -x "$WINE32" ] && "$WINE32" --version >/dev/null 2>&1; }
wine_can_run_64bit() { [ -x "$WINE64" ] && "$WINE64" --version >/dev/null 2>&1; }

# The Wine loader for a PE file: by its machine field.
wine_loader_for() {
  local offset machine
  offset=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$1" | tr -d ' ')
  if [ "$machine" = 8664 ]; then echo "$WINE64"; else echo "$WINE32"; fi
}

# Creates the prefix once; a prefix is ready when its system32 exists.
wine_prepare_prefix() {
  if [ -d "$WINEPREFIX/drive_c/windows/system32" ]; then return 0; fi
  mkdir -p "$WINEPREFIX"
  local loader="$WINE64"
  wine_can_run_64bit || loader="$WINE32"
  WINELOADER="$loader" "$loader" wineboot -i >/dev/null 2>&1 || true
  "$WINESERVER" -w
}

# A server that outlives each program saves the next ones its start-up. It
# starts with its streams closed, so that it holds no caller's pipe open.
wine_start_server() {
  "$WINESERVER" -p"${1:-}" </dev/null >/dev/null 2>&1 || true
}

# Starts the prefix's background programs (services, the desktop) from a
# program whose streams are closed. Wine starts them with the first program
# of a server, and they inherit that program's streams: started under a
# caller that reads its output through a pipe (ctest listing a test
# program), they would hold the pipe open and the caller would wait for
# them.
wine_warm_up() {
  local loader="$WINE64"
  wine_can_run_64bit || loader="$WINE32"
  WINELOADER="$loader" "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# One Wine session: a fresh private prefix, a private Xvfb that the Wine
# programs draw on (started first: Wine's desktop process keeps the display
# it started with) and one persistent server. wine_session_end ends all
# three; it is safe to call when no session runs.
wine_session_dir=""
wine_session_xvfb=""
wine_session_begin() {
  wine_session_dir=$(mktemp -d "${TMPDIR:-/tmp}/trovik-wine.XXXXXX")
  export WINEPREFIX="$wine_session_dir/prefix"
  local display="" n
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  wine_session_xvfb=$!
  for n in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
  done
  export DISPLAY="$display"
  export TROVIK_WINE_SESSION=1
  wine_prepare_prefix
  wine_start_server
  wine_warm_up
}
wine_session_end() {
  [ -n "$wine_session_dir" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "$wine_session_xvfb" ] && kill "$wine_session_xvfb" 2>/dev/null || true
  wait "$wine_session_xvfb" 2>/dev/null || true
  rm -rf "$wine_session_dir"
  wine_session_dir=""
  wine_session_xvfb=""
  unset TROVIK_WINE_SESSION
}

# Sets the prefix's screen resolution (LogPixels, dots per inch; Windows'
# own default is 96). A program started afterwards sees it as the
# resolution of its monitor.
wine_set_log_pixels() {
  local loader="$WINE64"
  wine_can_run_64bit || loader="$WINE32"
  WINELOADER="$loader" "$loader" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$1" /f </dev/null >/dev/null 2>&1
}

# The Windows form of an absolute Unix path, as Wine's Z: drive shows it
# (winepath would need a working default loader).
wine_path() { printf 'Z:%s\n' "${1//\//\\}"; }
