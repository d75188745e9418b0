#!/usr/bin/env bash
# The Windows packages of a cross build as a user gets them, checked on the
# Linux host. cpack builds the NSIS installer and the ZIP into a private
# folder, once without a certificate (nothing signed) and once with a
# throw-away one (openssl), whose signatures osslsigncode must verify on
# every shipped program and library, the installer and the uninstaller.
# Each of them, and the installer, carries the product's version resource;
# the panel and the installer the project's icon. The ZIP holds the program
# folder: the panel without a cell library beside it, and the simulated
# cell in a folder of its own with its own copy of the panel.
# The installer runs silently under Wine on a private Xvfb, in a private
# prefix of each kind of Windows the build runs on. It must put the program
# folder into the Program Files folder that Windows keeps for programs of
# the build's kind (64-bit: "Program Files"; 32-bit: "Program Files (x86)"
# on 64-bit Windows, "Program Files" on 32-bit Windows), the shipped data
# files into C:\ProgramData\Trovik, and make the Start-menu entries (both
# started in that folder) and the Add/Remove programs entry. The panel's
# entry must bind a cell library in the system folder, the simulated
# entry the simulated cell. A new installation keeps the data folder's
# changed files and a cell's library beside the panel, the uninstaller
# leaves them and takes all else away. A last silent install goes into a
# folder given with /D.
#   windows_installer_test.sh CPACK BUILD_DIR SOURCE_DIR BITS VERSION ICON
# Where this host cannot run 32-bit programs, a 32-bit build's packages are
# built and checked but not run, and the test ends with 77 (skipped).
set -euo pipefail
cpack=$1
build=$2
source=$3
bits=$4
version=$5
icon=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

for tool in makensis unzip file Xvfb xdotool wrestool icotool osslsigncode openssl; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-packages.XXXXXX")
template_prefix="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/trovik/wine}"
export WINEPREFIX="$work/prefix"
# shellcheck source=../../scripts/wine-env.sh
. "$source/scripts/wine-env.sh"

xvfb_pid=""
wine_used=""
cleanup() {
  local status=$?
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
simulated="Simulated cell"
data_files=(config_6an.klc tarefa3.klv)

# Checks a program folder on disk: the panel with its tools and no cell
# library or data file of ours beside it; the simulated cell's folder with
# its own panel, its library and the shipped data; every program of the
# build's kind.
check_folder() {
  local dir=$1 name
  [ -f "$dir/trovik.exe" ] || fail "trovik.exe is not in $dir"
  for name in VarnelDLL.dll "${data_files[@]}"; do
    [ ! -e "$dir/$name" ] || fail "$dir holds $name beside the panel"
  done
  for name in trovik.exe VarnelDLL.dll "${data_files[@]}"; do
    [ -f "$dir/$simulated/$name" ] || fail "$name is not in $dir/$simulated"
  done
  while IFS= read -r -d '' name; do
    file -b "$name" | grep -Eq "$machine" ||
      fail "$name is not a $bits-bit Windows program: $(file -b "$name")"
  done < <(find "$dir" -type f -iregex '.*\.\(exe\|dll\)' ! -name Uninstall.exe -print0)
  check_data "$dir/$simulated"
}
# The shipped data files in a folder, as the source tree has them.
check_data() {
  local name
  for name in "${data_files[@]}"; do
    cmp -s "$1/$name" "$source/cellsim/data/$name" || fail "$1/$name differs from the source tree's"
  done
}

# The strings of a file's version resource, one "Key=value" a line.
version_strings() {
  wrestool -x --raw -t16 "$1" 2>/dev/null | strings -el |
    awk 'prev ~ /^(CompanyName|FileDescription|FileVersion|ProductName|ProductVersion|OriginalFilename)$/ {
      print prev "=" $0 } { prev = $0 }'
}
# The file version of the resource's fixed part, as a.b.c.d: the four
# 16-bit halves after the signature 0xFEEF04BD and its structure version.
fixed_version() {
  local raw="$work/version.bin" offset minor major build patch
  wrestool -x --raw -t16 "$1" >"$raw" 2>/dev/null || true
  offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$raw" | head -n1 | cut -d: -f1)
  [ -n "$offset" ] || return 0
  read -r minor major build patch < <(od -An -tu2 -j $((offset + 8)) -N8 "$raw")
  echo "$major.$minor.$patch.$build"
}
# Checks a file's version resource: the product, the project's version, a
# description that names the product, and (but for the installer) the
# file's own name.
check_version() {
  local file=$1 description=$2 strings
  strings=$(version_strings "$file")
  local expected=("ProductName=Trovik" "CompanyName=Trovik" "FileVersion=$version" "ProductVersion=$version")
  [ -n "$description" ] && expected+=("FileDescription=$description")
  local line
  for line in "${expected[@]}"; do
    grep -qxF "$line" <<<"$strings" || fail "$file: no $line in its version resource: $(paste -sd'|' <<<"$strings")"
  done
  grep -qx "FileDescription=Trovik .*" <<<"$strings" || fail "$file: no description: $(paste -sd'|' <<<"$strings")"
  if [ -z "$description" ]; then
    grep -qixF "OriginalFilename=$(basename "$file")" <<<"$strings" ||
      fail "$file: the version resource names another file: $(paste -sd'|' <<<"$strings")"
  fi
  [ "$(fixed_version "$file")" = "$version.0" ] ||
    fail "$file: the fixed file version is '$(fixed_version "$file")', not $version.0"
}
# Checks that a program carries the project's icon: the same images, in the
# same sizes, as the .ico made from the SVG.
check_icon() {
  wrestool -x -t14 "$1" >"$work/icon.ico" 2>/dev/null || fail "$1 has no icon"
  [ "$(icotool -l "$work/icon.ico")" = "$(icotool -l "$icon")" ] ||
    fail "$1 does not carry the project's icon: $(icotool -l "$work/icon.ico")"
}

# Packs the installer and the ZIP into a folder (cpack -D settings after
# it) and names them in $installer and $zip.
pack() {
  local out=$1
  shift
  "$cpack" --config "$build/CPackConfig.cmake" -G "NSIS;ZIP" -B "$out" "$@" >"$out.log" 2>&1 ||
    {
      cat "$out.log"
      fail "cpack failed"
    }
  shopt -s nullglob
  local installers=("$out"/trovik-*.exe) zips=("$out"/trovik-*.zip)
  shopt -u nullglob
  [ ${#installers[@]} -eq 1 ] || fail "expected one installer, found: ${installers[*]:-none}"
  [ ${#zips[@]} -eq 1 ] || fail "expected one ZIP, found: ${zips[*]:-none}"
  installer=${installers[0]}
  zip=${zips[0]}
}
# The shipped programs and libraries of an unpacked ZIP.
shipped_files() { find "$1" -type f -iregex '.*\.\(exe\|dll\)' -print0; }
# The size of a PE file's certificate table (data directory 4, after the
# optional header's fixed part of 96 bytes, 112 for PE32+): 0 when the file
# is not signed.
signature_size() {
  local pe magic dirs
  pe=$(od -An -tu4 -j 60 -N4 "$1" | tr -d ' ')
  magic=$(od -An -tx2 -j $((pe + 24)) -N2 "$1" | tr -d ' ')
  if [ "$magic" = 020b ]; then dirs=$((pe + 24 + 112)); else dirs=$((pe + 24 + 96)); fi
  od -An -tu4 -j $((dirs + 4 * 8 + 4)) -N4 "$1" | tr -d ' '
}
# Whether a file carries an Authenticode signature; fails on one that does
# not verify against the test certificate.
signed() {
  [ "$(signature_size "$1")" -gt 0 ] || return 1
  osslsigncode verify -CAfile "$work/signing/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    fail "$1: its signature does not verify: $(cat "$work/verify.log")"
}

step "cpack without a certificate: nothing signed"
pack "$work/unsigned" -D CPACK_TROVIK_SIGN_CERT= -D CPACK_TROVIK_SIGN_KEY=
mkdir "$work/unsigned-zip"
unzip -q "$zip" -d "$work/unsigned-zip"
# A signature that cannot be checked without a certificate: the test's own,
# made for the signed run below; an unsigned file has none at all.
mkdir "$work/signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Trovik test signing" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$work/signing/key.pem" -out "$work/signing/cert.pem" >"$work/signing.log" 2>&1 ||
  fail "openssl made no test certificate: $(cat "$work/signing.log")"
if signed "$installer"; then fail "the installer is signed without a certificate"; fi
while IFS= read -r -d '' file; do
  if signed "$file"; then fail "$file is signed without a certificate"; fi
done < <(shipped_files "$work/unsigned-zip")

step "cpack with a test certificate: the installer and every shipped file signed"
pack "$work/out" -D "CPACK_TROVIK_SIGN_CERT=$work/signing/cert.pem" -D "CPACK_TROVIK_SIGN_KEY=$work/signing/key.pem"
signed "$installer" || fail "the installer is not signed"
kind=$(file -b "$installer")
echo "$installer: $kind"
echo "$kind" | grep -Eq "$machine" || fail "the installer is not a $bits-bit program: $kind"
# NSIS's header follows the stub: its signature marks an NSIS installer.
grep -qa NullsoftInst "$installer" || fail "the installer is not an NSIS installer"
check_version "$installer" "Trovik installer"
check_icon "$installer"

# The script that cpack compiled: its welcome and finish pages tell where
# the cell's library goes (the system folder of the build's kind, or beside
# the panel) and where its data files go (the text is defined before the
# page).
script=$(find "$work/out/_CPack_Packages" -name project.nsi | head -n1)
[ -n "$script" ] || fail "cpack left no installer script"
if [ "$bits" = 64 ]; then system_folder='C:\\Windows\\System32\)'; else system_folder='C:\\Windows\\SysWOW64 on 64-bit'; fi
line_of() { grep -n -m1 -E "$1" "$script" | cut -d: -f1; }
for page in WELCOME FINISH; do
  text=$(line_of "^ *!define MUI_${page}PAGE_TEXT \".*VarnelDLL\\.dll.*system folder.*\\($system_folder.*beside trovik\\.exe.*C:\\\\ProgramData\\\\Trovik")
  shown=$(line_of "^ *!insertmacro MUI_PAGE_${page}\$")
  [ -n "$text" ] && [ -n "$shown" ] && [ "$text" -lt "$shown" ] ||
    fail "the installer's $page page does not tell where the cell's library and data files go"
done

step "the ZIP holds the program folder"
unzip -Z1 "$zip" >"$work/zip.list"
top=$(basename "$zip" .zip)
if grep -v "^$top/" "$work/zip.list"; then fail "the ZIP has entries outside $top/"; fi
mkdir "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
check_folder "$work/unzipped/$top"

step "every shipped program and library is signed and carries the version resource, the panel the icon"
shipped=0
while IFS= read -r -d '' file; do
  check_version "$file" ""
  signed "$file" || fail "$file is not signed"
  shipped=$((shipped + 1))
done < <(shipped_files "$work/unzipped/$top")
[ "$shipped" -ge 3 ] || fail "only $shipped programs and libraries shipped"
check_icon "$work/unzipped/$top/trovik.exe"
check_icon "$work/unzipped/$top/$simulated/trovik.exe"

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
display=$(head -n1 "$work/display")
export DISPLAY=":$display"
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
    # 64-bit Windows names its 32-bit program folder in the 32-bit view of
    # the registry (ProgramFilesDir, "C:\Program Files (x86)"). A prefix
    # made without Wine's 32-bit half lacks the value, and an installer that
    # reads the wrong view would find nothing there and fall back to "C:\Program
    # Files": the value is set as Windows has it, so that such an installer
    # fails here as on Windows.
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion'
    if ! WINELOADER="$WINE64" "$WINE64" reg query "$key" /v ProgramFilesDir /reg:32 >/dev/null 2>&1; then
      WINELOADER="$WINE64" "$WINE64" reg add "$key" /v ProgramFilesDir /d 'C:\Program Files (x86)' /reg:32 /f \
        >/dev/null 2>&1 || fail "the 32-bit registry of the prefix cannot be written"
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
# returns at once and finishes from a copy of itself: waits for the
# uninstaller (Unix path) to go and for the copy to end.
uninstall() {
  local windows_dir=$1 dir=$2
  "$loader" "$windows_dir\\Uninstall.exe" /S || fail "the uninstaller did not start"
  for _ in $(seq 600); do
    [ -e "$dir/Uninstall.exe" ] || break
    sleep 0.1
  done
  timeout 60 "$WINESERVER" -w || fail "the uninstaller did not end"
  [ ! -e "$dir/Uninstall.exe" ] || fail "the uninstaller left itself in $dir"
}

# Ends every program of the prefix.
end_programs() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  timeout 60 "$WINESERVER" -w >/dev/null 2>&1 || true
}

# Starts a Start-menu entry as the shell does (its target in its working
# directory) and waits for the panel's window; Wine notes each library that
# the panel loads (+loaddll) in the log. Fails on an error box.
start_entry() {
  local entry=$1 log=$2 window=""
  [ -f "$start_menu/$entry.lnk" ] || fail "no Start-menu entry \"$entry\": $(ls -A "$start_menu" 2>/dev/null)"
  WINEDEBUG=+loaddll "$loader" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Trovik\\$entry.lnk" \
    >"$log" 2>&1 </dev/null &
  for _ in $(seq 300); do
    if xdotool search --name '^Kelvo Error$' >/dev/null 2>&1; then
      fail "\"$entry\" reported an error at start-up: $(grep -F VarnelDLL "$log")"
    fi
    window=$(xdotool search --name '^Trovik$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "\"$entry\" showed no window: $(tail -n 20 "$log")"
  # The version box would come after the window's creation began.
  sleep 1
  if xdotool search --name 'Kelvo' >/dev/null 2>&1; then
    fail "\"$entry\" showed a box: $(grep -F VarnelDLL "$log")"
  fi
}

# Whether the log shows the library loaded from a path (Wine writes the
# path with each backslash doubled).
loaded_from() {
  grep -qiF "Loaded L\"$(printf '%s' "$2" | sed 's/\\/\\\\/g')\"" "$1"
}

# Checks a Start-menu entry: it starts a program (8-bit path in the link)
# in the data folder (its working directory, UTF-16).
check_entry() {
  local entry=$1 target=$2
  strings -a "$start_menu/$entry.lnk" | grep -qixF "$target" ||
    fail "the Start-menu entry \"$entry\" does not start $target"
  strings -a -el "$start_menu/$entry.lnk" | grep -qixF "$data_windows" ||
    fail "the Start-menu entry \"$entry\" does not start in $data_windows"
}

# Installs, runs, reinstalls and uninstalls in a new prefix of one kind.
exercise() {
  local kind=$1
  step "$kind: a private Wine prefix"
  make_prefix "$kind"
  # Where Windows wants a program of this build: the 64-bit Program Files
  # for a 64-bit program; for a 32-bit one "Program Files (x86)" on 64-bit
  # Windows, and "Program Files" on 32-bit Windows. The installer of a
  # 32-bit program on 64-bit Windows writes the 32-bit registry, and such a
  # program's System32 is the system's SysWOW64.
  local program_files="Program Files" other="Program Files (x86)" system=system32
  registry_view=()
  if [ "$bits" = 32 ] && [ "$kind" = win64 ]; then
    program_files="Program Files (x86)"
    other="Program Files"
    system=syswow64
    registry_view=(/reg:32)
  fi
  start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Trovik"
  data_windows='C:\ProgramData\Trovik'
  local data="$WINEPREFIX/drive_c/ProgramData/Trovik"

  step "$kind: silent install into the default folder, $program_files"
  "$loader" "$installer" /S || fail "the installer failed"
  local windows_dir="C:\\$program_files\\Trovik"
  local dir="$WINEPREFIX/drive_c/$program_files/Trovik"
  [ -d "$dir" ] || fail "nothing installed in $windows_dir:" \
    "$(cd "$WINEPREFIX/drive_c" && ls -d -- */Trovik 2>/dev/null) (Windows names: $(program_folders))"
  [ ! -e "$WINEPREFIX/drive_c/$other/Trovik" ] || fail "the installer also wrote into C:\\$other\\Trovik"
  check_folder "$dir"
  [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller in $windows_dir"
  check_data "$data"
  check_entry Trovik "$windows_dir\\trovik.exe"
  check_entry "Trovik (simulated cell)" "$windows_dir\\$simulated\\trovik.exe"
  [ "$(uninstall_entry DisplayName)" = Trovik ] || fail "no Add/Remove programs entry named Trovik"
  # The entry's version, publisher and icon (the panel's).
  [ "$(uninstall_entry DisplayVersion)" = "$version" ] ||
    fail "the Add/Remove programs entry's version is '$(uninstall_entry DisplayVersion)'"
  [ "$(uninstall_entry Publisher)" = Trovik ] ||
    fail "the Add/Remove programs entry's publisher is '$(uninstall_entry Publisher)'"
  [ "$(uninstall_entry DisplayIcon)" = "$windows_dir\\trovik.exe,0" ] ||
    fail "the Add/Remove programs entry's icon is '$(uninstall_entry DisplayIcon)'"
  check_icon "$dir/Uninstall.exe"
  signed "$dir/Uninstall.exe" || fail "the uninstaller is not signed"
  [ "$(uninstall_entry UninstallString)" = "\"$windows_dir\\Uninstall.exe\"" ] ||
    fail "the Add/Remove programs entry does not run $windows_dir\\Uninstall.exe:" \
      "$(uninstall_entry UninstallString)"

  step "$kind: the panel's entry binds the cell's library in the system folder ($system), the simulated entry the simulated cell"
  # A cell vendor's installer puts the cell's library into the system folder
  # of the library's kind; the fixture library stands for it.
  local cells_own="$build/tests/binding/fixtures/complete/VarnelDLL.dll"
  [ -f "$cells_own" ] || fail "no stand-in for a cell's library at $cells_own"
  cp "$cells_own" "$WINEPREFIX/drive_c/windows/$system/VarnelDLL.dll"
  start_entry Trovik "$work/panel-$kind.log"
  # The panel sees its system folder as C:\windows\system32 (a 32-bit
  # program's is redirected to SysWOW64).
  loaded_from "$work/panel-$kind.log" 'C:\windows\system32\VarnelDLL.dll' ||
    loaded_from "$work/panel-$kind.log" "C:\\windows\\$system\\VarnelDLL.dll" ||
    fail "the panel did not bind the system folder's VarnelDLL.dll: $(grep -F VarnelDLL "$work/panel-$kind.log")"
  end_programs
  start_entry "Trovik (simulated cell)" "$work/simulated-$kind.log"
  loaded_from "$work/simulated-$kind.log" "$windows_dir\\$simulated\\VarnelDLL.dll" ||
    fail "the simulated entry did not bind the simulated cell: $(grep -F VarnelDLL "$work/simulated-$kind.log")"
  end_programs
  rm "$WINEPREFIX/drive_c/windows/$system/VarnelDLL.dll"

  step "$kind: a new installation keeps the data folder's files and a cell's library beside the panel"
  # The operator's change to the configuration survives the reinstall.
  printf '; changed on the cell\r\n' >>"$data/config_6an.klc"
  cp "$data/config_6an.klc" "$work/changed.klc"
  cp "$cells_own" "$dir/VarnelDLL.dll"
  "$loader" "$installer" /S || fail "the installation over the old one failed"
  cmp -s "$work/changed.klc" "$data/config_6an.klc" || fail "the new installation overwrote the changed configuration"
  cmp -s "$cells_own" "$dir/VarnelDLL.dll" || fail "the new installation replaced the cell's own VarnelDLL.dll"
  # A simulated cell beside the panel, as the earlier layout had it, goes.
  cp "$dir/$simulated/VarnelDLL.dll" "$dir/VarnelDLL.dll"
  "$loader" "$installer" /S || fail "the installation over the earlier layout failed"
  [ ! -e "$dir/VarnelDLL.dll" ] || fail "the simulated cell beside the panel was left"
  check_folder "$dir"

  step "$kind: a new installation without the simulated cell removes it"
  "$loader" "$installer" /S /NOSIMULATED || fail "the installation without the simulated cell failed"
  [ ! -e "$dir/$simulated" ] || fail "the simulated cell was left: $(ls -A "$dir/$simulated")"
  [ ! -e "$start_menu/Trovik (simulated cell).lnk" ] || fail "the simulated cell's entry was left"
  [ -f "$dir/trovik.exe" ] && [ -f "$start_menu/Trovik.lnk" ] || fail "the panel went with the simulated cell"

  step "$kind: silent uninstall leaves the data folder"
  cp "$cells_own" "$dir/VarnelDLL.dll"
  uninstall "$windows_dir" "$dir"
  # Only the cell's own library is left, and the folder with it.
  [ "$(ls -A "$dir")" = VarnelDLL.dll ] || fail "the uninstaller left in $dir: $(ls -A "$dir")"
  rm -r "$dir"
  [ ! -e "$start_menu" ] || fail "the Start-menu entries are still there: $(ls -A "$start_menu")"
  if uninstall_entry DisplayName >/dev/null; then fail "the Add/Remove programs entry is still there"; fi
  cmp -s "$work/changed.klc" "$data/config_6an.klc" || fail "the uninstaller did not leave the changed configuration"
  [ -f "$data/tarefa3.klv" ] || fail "the uninstaller took the data folder's script"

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
  [ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"

  end_programs
}

registry_view=()
for kind in "${windows_kinds[@]}"; do
  exercise "$kind"
done

echo "the packages install, run and uninstall on: ${windows_kinds[*]}"
