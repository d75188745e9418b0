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
