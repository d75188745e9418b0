#!/usr/bin/env bash
# The Windows packages of a cross build as a user gets them, checked on the
# Linux host. cpack builds the NSIS installer and the ZIP into a private
# folder. The ZIP must hold the program folder. The installer runs silently
# under Wine on a private Xvfb, in a private prefix of each kind of Windows
# the build runs on; it must put the program folder into the Program Files
# folder that Windows keeps for programs of the build's kind (64-bit:
# "Program Files"; 32-bit: "Program Files (x86)" on 64-bit Windows, "Program
# Files" on 32-bit Windows), with its Start-menu entry and its
# Add/Remove programs entry; the installed panel, started from another
# directory, must show its window with the installed simulated cell bound;
# the uninstaller must take it all away again. A second silent install goes
# into a folder given with /D.
#   windows_installer_test.sh CPACK BUILD_DIR SOURCE_DIR BITS
# Where this host cannot run 32-bit programs, a 32-bit build's packages are
# built and checked but not run, and the test ends with 77 (skipped).
set -euo pipefail
cpack=$1
build=$2
source=$3
bits=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

for tool in makensis unzip file Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-packages.XXXXXX")
template_prefix="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/trovik/wine}"
export WINEPREFIX="$work/prefix"
# shellcheck source=../../scripts/wine-env.sh
. "$source/scripts/wine-env.sh"

xvfb_pid=""
panel_pid=""
wine_used=""
cleanup() {
  local status=$?
  [ -n "$panel_pid" ] && kill -KILL "$panel_pid" 2>/dev/null || true
  [ -n "$wine_used" ] && "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    rm -rf "$work"
  else
    echo "the packages, the logs and the prefix are kept in $work" >&2
  fi
}
trap cleanup EXIT

# The machine field that `file` reports for a program of this build.
if [ "$bits" = 64 ]; then
  machine="PE32\\+ executable.*x86-64"
else
  machine="PE32 executable.*Intel 80386"
fi
data_files=(config_6an.klc tarefa3.klv)
folder_files=(trovik.exe VarnelDLL.dll "${data_files[@]}")

# Checks a program folder on disk: its files, their kind, the shipped data.
check_folder() {
  local dir=$1 name
  for name in "${folder_files[@]}"; do
    [ -f "$dir/$name" ] || fail "$name is not in $dir"
  done
  for name in trovik.exe VarnelDLL.dll; do
    file -b "$dir/$name" | grep -Eq "$machine" ||
      fail "$name is not a $bits-bit Windows program: $(file -b "$dir/$name")"
  done
  for name in "${data_files[@]}"; do
    cmp -s "$dir/$name" "$source/cellsim/data/$name" || fail "$name differs from the source tree's"
  done
}

step "cpack: the installer and the ZIP"
"$cpack" --config "$build/CPackConfig.cmake" -G "NSIS;ZIP" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  {
    cat "$work/cpack.log"
    fail "cpack failed"
  }
shopt -s nullglob
installers=("$work"/out/trovik-*.exe)
zips=("$work"/out/trovik-*.zip)
shopt -u nullglob
[ ${#installers[@]} -eq 1 ] || fail "expected one installer, found: ${installers[*]:-none}"
[ ${#zips[@]} -eq 1 ] || fail "expected one ZIP, found: ${zips[*]:-none}"
installer=${installers[0]}
zip=${zips[0]}
kind=$(file -b "$installer")
echo "$installer: $kind"
echo "$kind" | grep -Eq "$machine" || fail "the installer is not a $bits-bit program: $kind"
# NSIS's header follows the stub: its signature marks an NSIS installer.
grep -qa NullsoftInst "$installer" || fail "the installer is not an NSIS installer"

# The script that cpack compiled: its welcome and finish pages tell where
# a cell's own library goes (the text is defined before the page).
script=$(find "$work/out/_CPack_Packages" -name project.nsi | head -n1)
[ -n "$script" ] || fail "cpack left no installer script"
line_of() { grep -n -m1 -E "$1" "$script" | cut -d: -f1; }
for page in WELCOME FINISH; do
  text=$(line_of "^ *!define MUI_${page}PAGE_TEXT \".*own VarnelDLL\\.dll into the program folder")
  shown=$(line_of "^ *!insertmacro MUI_PAGE_${page}\$")
  [ -n "$text" ] && [ -n "$shown" ] && [ "$text" -lt "$shown" ] ||
    fail "the installer's $page page does not tell where the cell's library goes"
done

step "the ZIP holds the program folder"
unzip -Z1 "$zip" >"$work/zip.list"
top=$(basename "$zip" .zip)
for name in "${folder_files[@]}"; do
  grep -qx "$top/$name" "$work/zip.list" || fail "the ZIP has no $top/$name: $(cat "$work/zip.list")"
done
if grep -v "^$top/" "$work/zip.list"; then fail "the ZIP has entries outside $top/"; fi
mkdir "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
check_folder "$work/unzipped/$top"

# The kinds of Windows this build's installer is run on, each in a private
# prefix of its own: a 64-bit Windows (a 64-bit prefix, with its 32-bit half
# where the host runs 32-bit programs) and, for the 32-bit build, also a
# 32-bit Windows (a 32-bit prefix). A 32-bit program needs Wine's 32-bit
# loader, which runs only on a kernel with 32-bit support.
if [ "$bits" = 32 ]; then
  if ! wine_can_run_32bit; then
    echo "this host cannot run 32-bit programs (no 32-bit support in its kernel):"
    echo "the installer was built and checked, not run"
    exit 77
  fi
  windows_kinds=(win64 win32)
else
  wine_can_run_64bit || fail "Wine cannot run 64-bit programs here (wine64, scripts/install-deps.sh)"
  windows_kinds=(win64)
fi
loader=$(wine_loader_for "$installer")
export WINELOADER="$loader"

step "a private display"
# The display first: Wine's desktop process keeps the one it started with.
# Xvfb picks a free display number itself and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
wine_used=1

# The architecture a prefix was made for, as its registry records it.
prefix_arch() { sed -n 's/^#arch=//p' "$1/system.reg" 2>/dev/null | head -n1; }

# Makes the private prefix of a kind of Windows: for a 64-bit Windows a copy
# of the prepared prefix where there is one (much quicker than a new one),
# for a 32-bit Windows a new 32-bit prefix.
make_prefix() {
  local kind=$1
  export WINEPREFIX="$work/prefix-$kind"
  if [ "$kind" = win64 ]; then
    if [ "$(prefix_arch "$template_prefix")" = win64 ] &&
      [ -d "$template_prefix/drive_c/windows/system32" ]; then
      cp -a "$template_prefix" "$WINEPREFIX"
    else
      wine_prepare_prefix
    fi
  else
    mkdir -p "$WINEPREFIX"
    WINEARCH=win32 WINELOADER="$WINE32" "$WINE32" wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w
  fi
  [ "$(prefix_arch "$WINEPREFIX")" = "$kind" ] ||
    fail "the prefix for $kind is a prefix for '$(prefix_arch "$WINEPREFIX")'"
}

# The value of an entry of the uninstall key, or nothing with status 1.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Trovik'
uninstall_entry() {
  "$loader" reg query "$uninstall_key" /v "$1" "${registry_view[@]}" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p" | grep .
}

# What Windows names its program folders, for the report of a failure.
program_folders() {
  local view
  for view in /reg:64 /reg:32; do
    echo "$view: $("$loader" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion' $view 2>/dev/null |
      tr -d '\r' | grep -i 'ProgramFilesDir' | tr -s ' ' | paste -sd ';')"
  done
}

# Runs the uninstaller in the program folder (Windows path) silently; it
# returns at once and finishes from a copy of itself: waits for the folder
# (Unix path) to go and for the copy to end.
uninstall() {
  local windows_dir=$1 dir=$2
  "$loader" "$windows_dir\\Uninstall.exe" /S || fail "the uninstaller did not start"
  for _ in $(seq 600); do
    [ -e "$dir" ] || break
    sleep 0.1
  done
  [ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"
  timeout 60 "$WINESERVER" -w || fail "the uninstaller did not end"
}

# Installs, runs, reinstalls and uninstalls in a new prefix of one kind.
exercise() {
  local kind=$1
  step "$kind: a private Wine prefix"
  make_prefix "$kind"
  # Where Windows wants a program of this build: the 64-bit Program Files
  # for a 64-bit program; for a 32-bit one "Program Files (x86)" on 64-bit
  # Windows, and "Program Files" on 32-bit Windows. The installer of a
  # 32-bit program on 64-bit Windows writes the 32-bit registry.
  local program_files="Program Files" other="Program Files (x86)"
  registry_view=()
  if [ "$bits" = 32 ] && [ "$kind" = win64 ]; then
    program_files="Program Files (x86)"
    other="Program Files"
    registry_view=(/reg:32)
  fi
  local start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Trovik"

  step "$kind: silent install into the default folder, $program_files"
  "$loader" "$installer" /S || fail "the installer failed"
  local windows_dir="C:\\$program_files\\Trovik"
  local dir="$WINEPREFIX/drive_c/$program_files/Trovik"
  [ -d "$dir" ] || fail "nothing installed in $windows_dir:" \
    "$(cd "$WINEPREFIX/drive_c" && ls -d -- */Trovik 2>/dev/null) (Windows names: $(program_folders))"
  [ ! -e "$WINEPREFIX/drive_c/$other/Trovik" ] || fail "the installer also wrote into C:\\$other\\Trovik"
  check_folder "$dir"
  [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller in $windows_dir"
  [ -f "$start_menu/Trovik.lnk" ] || fail "no Start-menu entry: $(find "$WINEPREFIX/drive_c" -name '*.lnk')"
  # The shortcut holds its target's path (8-bit) and its working directory
  # (UTF-16): the installed panel, started in the program folder.
  strings -a "$start_menu/Trovik.lnk" | grep -qixF "$windows_dir\\trovik.exe" ||
    fail "the Start-menu entry does not start $windows_dir\\trovik.exe"
  strings -a -el "$start_menu/Trovik.lnk" | grep -qixF "$windows_dir" ||
    fail "the Start-menu entry does not start in $windows_dir"
  [ "$(uninstall_entry DisplayName)" = Trovik ] || fail "no Add/Remove programs entry named Trovik"
  [ "$(uninstall_entry UninstallString)" = "\"$windows_dir\\Uninstall.exe\"" ] ||
    fail "the Add/Remove programs entry does not run $windows_dir\\Uninstall.exe:" \
      "$(uninstall_entry UninstallString)"

  step "$kind: the installed panel, started from another directory, binds the installed cell"
  # Wine notes each library it loads (+loaddll): the panel must load the
  # simulated cell from the program folder, show its window and no error box.
  mkdir "$work/elsewhere-$kind"
  (cd "$work/elsewhere-$kind" &&
    WINEDEBUG=+loaddll exec "$loader" "$windows_dir\\trovik.exe" >"$work/panel-$kind.log" 2>&1) &
  panel_pid=$!
  local window=""
  for _ in $(seq 300); do
    window=$(xdotool search --name '^Trovik$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$panel_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the installed panel showed no window: $(tail -n 20 "$work/panel-$kind.log")"
  # Wine writes the path with each backslash doubled.
  local loaded
  loaded="Loaded L\"$(printf '%s' "$windows_dir\\VarnelDLL.dll" | sed 's/\\/\\\\/g')\""
  grep -qiF "$loaded" "$work/panel-$kind.log" ||
    fail "the panel did not load the installed VarnelDLL.dll: $(grep -F VarnelDLL "$work/panel-$kind.log")"
  if xdotool search --name '^Kelvo Error$' >/dev/null 2>&1; then
    fail "the panel reported an error at start-up"
  fi
  kill -0 "$panel_pid" 2>/dev/null || fail "the panel ended"
  [ -z "$(ls -A "$work/elsewhere-$kind")" ] || fail "the panel wrote into its current directory"
  kill -KILL "$panel_pid"
  wait "$panel_pid" 2>/dev/null || true
  panel_pid=""

  step "$kind: a new installation over the old renews the simulated cell and keeps a cell's own library"
  local simulated
  simulated=$(md5sum <"$dir/VarnelDLL.dll")
  "$loader" "$installer" /S || fail "the second installation failed"
  [ "$(md5sum <"$dir/VarnelDLL.dll")" = "$simulated" ] || fail "the simulated cell was not renewed"
  # A cell's own library in its place (any other DLL stands for it here).
  local cells_own="$build/tests/binding/fixtures/complete/VarnelDLL.dll"
  [ -f "$cells_own" ] || fail "no stand-in for a cell's library at $cells_own"
  cp "$cells_own" "$dir/VarnelDLL.dll"
  "$loader" "$installer" /S || fail "the installation over a cell's library failed"
  cmp -s "$cells_own" "$dir/VarnelDLL.dll" || fail "the installer replaced the cell's own VarnelDLL.dll"
  [ ! -e "$dir/VarnelDLL.dll.cell" ] || fail "the set-aside copy of the cell's library was left"
  check_folder "$dir"

  step "$kind: silent uninstall"
  uninstall "$windows_dir" "$dir"
  [ ! -e "$start_menu" ] || fail "the Start-menu entry is still there: $(ls -A "$start_menu")"
  if uninstall_entry DisplayName >/dev/null; then fail "the Add/Remove programs entry is still there"; fi

  step "$kind: silent install into a folder given with /D, and its uninstall"
  # /D comes last and unquoted: the folder has no space, so Wine passes it so.
  windows_dir='C:\Cell\Trovik'
  dir="$WINEPREFIX/drive_c/Cell/Trovik"
  "$loader" "$installer" /S "/D=$windows_dir" || fail "the installer failed"
  check_folder "$dir"
  [ "$(uninstall_entry UninstallString)" = "\"$windows_dir\\Uninstall.exe\"" ] ||
    fail "the Add/Remove programs entry does not run $windows_dir\\Uninstall.exe"
  [ ! -e "$WINEPREFIX/drive_c/$program_files/Trovik" ] || fail "/D was not followed"
  uninstall "$windows_dir" "$dir"

  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
}

registry_view=()
for kind in "${windows_kinds[@]}"; do
  exercise "$kind"
done

echo "the packages install, run and uninstall on: ${windows_kinds[*]}"
