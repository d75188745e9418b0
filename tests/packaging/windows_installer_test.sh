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
# Every signature is made with the time-stamping service given
# (osslsigncode's command lines are recorded; no network here, so the
# service itself is not reached). The data folder's permissions are the
# installer's icacls command lines, as its log records them (Wine keeps no
# permissions and its icacls does nothing): administrators change the
# files, users read them, a group given with /OPERATORS modifies them, and a
# group name that is no group or could change the command line is refused
# before anything changes. An installer or uninstaller run over a running
# panel of the installation exits non-zero and changes no installed file.
# The 32-bit build's installation keeps apart from a 64-bit one beside it
# (its own Start-menu folder, entries and Add/Remove programs entry) where
# the 64-bit build is there to pack (OTHER_BUILD_DIR).
#   windows_installer_test.sh CPACK BUILD_DIR SOURCE_DIR BITS VERSION ICON [OTHER_BUILD_DIR]
# Where this host cannot run 32-bit programs, a 32-bit build's packages are
# built and checked but not run, and the test ends with 77 (skipped).
set -euo pipefail
cpack=$1
build=$2
source=$3
bits=$4
version=$5
icon=$6
other_build=${7:-}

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
# The names of the installation in the Start menu and in Add/Remove
# programs: the 32-bit build's say so.
if [ "$bits" = 64 ]; then
  product="Trovik"
  simulated_entry="Trovik (simulated cell)"
else
  product="Trovik (32-bit)"
  simulated_entry="Trovik (32-bit, simulated cell)"
fi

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

# Packs the installer and the ZIP of a build tree into a folder (cpack -D
# settings after it) and names them in $installer and $zip.
pack() {
  pack_build "$build" "$@"
}
pack_build() {
  local tree=$1 out=$2
  shift 2
  "$cpack" --config "$tree/CPackConfig.cmake" -G "NSIS;ZIP" -B "$out" "$@" >"$out.log" 2>&1 ||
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

# osslsigncode as the packing runs call it: each command line is recorded
# (one a line), and it signs without the time-stamping service, which is
# not reachable here.
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/osslsigncode.calls"
args=()
while [ \$# -gt 0 ]; do
  if [ "\$1" = -ts ]; then shift 2; continue; fi
  args+=("\$1")
  shift
done
exec "$(command -v osslsigncode)" "\${args[@]}"
EOF
chmod +x "$work/bin/osslsigncode"
timestamp_url="http://timestamp.trovik.invalid/rfc3161"

step "cpack without a certificate: nothing signed"
pack "$work/unsigned" -D CPACK_TROVIK_SIGN_CERT= -D CPACK_TROVIK_SIGN_KEY= \
  -D "CPACK_TROVIK_SIGN_TIMESTAMP=$timestamp_url" -D "CPACK_TROVIK_OSSLSIGNCODE=$work/bin/osslsigncode"
[ ! -e "$work/osslsigncode.calls" ] || fail "osslsigncode ran without a certificate: $(cat "$work/osslsigncode.calls")"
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
pack "$work/out" -D "CPACK_TROVIK_SIGN_CERT=$work/signing/cert.pem" -D "CPACK_TROVIK_SIGN_KEY=$work/signing/key.pem" \
  -D "CPACK_TROVIK_SIGN_TIMESTAMP=$timestamp_url" -D "CPACK_TROVIK_OSSLSIGNCODE=$work/bin/osslsigncode"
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
  # ... and names the simulated cell's entry as the Start menu has it.
  sed -n "${text}p" "$script" | grep -qF "\$\\\"$simulated_entry\$\\\"" ||
    fail "the installer's $page page does not name the entry \"$simulated_entry\""
done
# The welcome page also says who may change the cell's files.
text=$(line_of "^ *!define MUI_WELCOMEPAGE_TEXT \".*Who may change the cell's files in C:\\\\ProgramData\\\\Trovik.*administrators only.*/OPERATORS=GROUP")
[ -n "$text" ] && [ "$text" -lt "$(line_of '^ *!insertmacro MUI_PAGE_WELCOME$')" ] ||
  fail "the installer's welcome page does not say who may change the cell's files"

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
# Every signature was made with the time-stamping service: the shipped
# files (staged once for the installer, once for the ZIP), the uninstaller
# and the installer.
calls=$(grep -c . "$work/osslsigncode.calls" || true)
[ "$calls" -eq $((2 * shipped + 2)) ] ||
  fail "osslsigncode signed $calls files, not the $shipped shipped ones twice, the uninstaller and the installer: $(cat "$work/osslsigncode.calls")"
if grep -v -e "^sign .* -ts $timestamp_url .*-in " "$work/osslsigncode.calls"; then
  fail "a signature without the time-stamping service $timestamp_url"
fi
check_icon "$work/unzipped/$top/trovik.exe"
check_icon "$work/unzipped/$top/$simulated/trovik.exe"

# The 64-bit build's installer, for the 32-bit one's installation beside it.
other_installer=""
if [ -n "$other_build" ]; then
  if [ -f "$other_build/CPackConfig.cmake" ] && [ -f "$other_build/bin/trovik.exe" ]; then
    step "cpack of the 64-bit build ($other_build), to install beside the 32-bit one"
    own_installer=$installer
    pack_build "$other_build" "$work/other" -D CPACK_TROVIK_SIGN_CERT= -D CPACK_TROVIK_SIGN_KEY=
    other_installer=$installer
    installer=$own_installer
  else
    echo "no built 64-bit build at $other_build: the installations side by side are not checked"
  fi
fi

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

# The name of the Add/Remove programs entry in a registry view (/reg:32,
# /reg:64), read with a Wine loader, or nothing with status 1.
entry_name() {
  WINELOADER="$2" "$2" reg query "$uninstall_key" /v DisplayName "$1" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *DisplayName *REG_SZ *//p" | grep .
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
  WINEDEBUG=+loaddll "$loader" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$product\\$entry.lnk" \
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
check_entry() { check_entry_in "$start_menu" "$@"; }
check_entry_in() {
  local menu=$1 entry=$2 target=$3
  strings -a "$menu/$entry.lnk" | grep -qixF "$target" ||
    fail "the Start-menu entry \"$entry\" does not start $target"
  strings -a -el "$menu/$entry.lnk" | grep -qixF "$data_windows" ||
    fail "the Start-menu entry \"$entry\" does not start in $data_windows"
}

# What an installer run may not change when it refuses: every file of the
# program folder and of the Start-menu folder (inode, size, change time)
# and the data folder's files but for the log.
snapshot() {
  local tree
  for tree in "$@"; do
    [ -e "$tree" ] && find "$tree" ! -name install.log -printf '%p %i %s %C@\n'
  done | sort
}
# Checks that a run refused and changed nothing: its exit code ($1), the
# snapshot before it ($2) against now, and its reason in the log.
check_refused() {
  local status=$1 before=$2 reason=$3
  [ "$status" -ne 0 ] || fail "the run did not refuse ($reason)"
  snapshot "$dir" "$start_menu" "$data" >"$work/after"
  diff "$before" "$work/after" >&2 || fail "the refused run changed installed files ($reason)"
  last_run | grep -qF "$reason" || fail "the log does not say \"$reason\": $(last_run)"
}
# The lines the last run of the installer or the uninstaller wrote into
# the data folder's log.
last_run() {
  tr -d '\r' <"$data/install.log" | awk '/ (installer, run with:|uninstaller, in) / { run = "" } { run = run $0 "\n" } END { printf "%s", run }'
}
# Checks the data folder's permissions as the last installer run set them:
# its icacls command lines, each with exit code 0, and no others: the
# grant of an earlier installation's group taken back (when given), the
# folder's own permissions (with the group given), then its files' and
# their owner. Wine keeps no permissions and its icacls does nothing, so
# these command lines are what is checked here, not the permissions they
# give on Windows.
check_access() {
  local group=$1 earlier=${2:-} grant="" folder='"C:\ProgramData\Trovik"'
  [ -n "$group" ] && grant=" \"$group:(OI)(CI)M\""
  last_run | grep -i -A1 'icacls\.exe' | sed -E 's/^Running: "[^"]*\\icacls\.exe" //' >"$work/icacls"
  : >"$work/icacls.expected"
  [ -n "$earlier" ] && printf '%s\n' "$folder /remove:g \"$earlier\" /Q" "  exit code 0" >>"$work/icacls.expected"
  printf '%s\n' \
    "$folder /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX$grant /Q" \
    "  exit code 0" \
    '"C:\ProgramData\Trovik\*" /reset /T /C /Q' "  exit code 0" \
    "$folder /setowner *S-1-5-32-544 /T /C /Q" "  exit code 0" >>"$work/icacls.expected"
  diff "$work/icacls.expected" "$work/icacls" >&2 ||
    fail "the installer did not set the data folder's permissions as expected (group '${group}', earlier '${earlier}')"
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
  start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product"
  data_windows='C:\ProgramData\Trovik'
  data="$WINEPREFIX/drive_c/ProgramData/Trovik"

  step "$kind: silent install into the default folder, $program_files"
  "$loader" "$installer" /S || fail "the installer failed"
  local windows_dir="C:\\$program_files\\Trovik"
  dir="$WINEPREFIX/drive_c/$program_files/Trovik"
  [ -d "$dir" ] || fail "nothing installed in $windows_dir:" \
    "$(cd "$WINEPREFIX/drive_c" && ls -d -- */Trovik 2>/dev/null) (Windows names: $(program_folders))"
  [ ! -e "$WINEPREFIX/drive_c/$other/Trovik" ] || fail "the installer also wrote into C:\\$other\\Trovik"
  check_folder "$dir"
  [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller in $windows_dir"
  check_data "$data"
  check_entry "$product" "$windows_dir\\trovik.exe"
  check_entry "$simulated_entry" "$windows_dir\\$simulated\\trovik.exe"
  [ "$(uninstall_entry DisplayName)" = "$product" ] || fail "no Add/Remove programs entry named $product"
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
  start_entry "$product" "$work/panel-$kind.log"
  # The panel sees its system folder as C:\windows\system32 (a 32-bit
  # program's is redirected to SysWOW64).
  loaded_from "$work/panel-$kind.log" 'C:\windows\system32\VarnelDLL.dll' ||
    loaded_from "$work/panel-$kind.log" "C:\\windows\\$system\\VarnelDLL.dll" ||
    fail "the panel did not bind the system folder's VarnelDLL.dll: $(grep -F VarnelDLL "$work/panel-$kind.log")"
  end_programs
  start_entry "$simulated_entry" "$work/simulated-$kind.log"
  loaded_from "$work/simulated-$kind.log" "$windows_dir\\$simulated\\VarnelDLL.dll" ||
    fail "the simulated entry did not bind the simulated cell: $(grep -F VarnelDLL "$work/simulated-$kind.log")"
  end_programs

  step "$kind: the data folder: administrators change its files, users read them"
  check_access ""

  step "$kind: an installer run over a running panel (either entry's) exits non-zero and changes no installed file"
  local entry status program
  for entry in "$product" "$simulated_entry"; do
    program="$windows_dir\\trovik.exe"
    [ "$entry" = "$product" ] || program="$windows_dir\\$simulated\\trovik.exe"
    start_entry "$entry" "$work/running-$kind.log"
    snapshot "$dir" "$start_menu" "$data" >"$work/before"
    status=0
    "$loader" "$installer" /S || status=$?
    check_refused "$status" "$work/before" "Trovik is running: $program"
    end_programs
  done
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
  [ ! -e "$start_menu/$simulated_entry.lnk" ] || fail "the simulated cell's entry was left"
  [ -f "$dir/trovik.exe" ] && [ -f "$start_menu/$product.lnk" ] || fail "the panel went with the simulated cell"

  step "$kind: /OPERATORS names a group that may change the data folder's files"
  # Refused before anything changes: no group, no group of the machine, and
  # names with characters that could change icacls' command line (quotes,
  # separators of its grants, of a command, spaces at the ends).
  local group
  for group in '' 'Nosuchgroup' 'Guests:(OI)(CI)F' 'Guests" *S-1-1-0:(OI)(CI)F "x' 'Guests&whoami' \
    'Guests;Users' ' Guests' 'Guests%PATH%' 'Users\Guests'; do
    snapshot "$dir" "$start_menu" "$data" >"$work/before"
    status=0
    "$loader" "$installer" /S "/OPERATORS=$group" || status=$?
    check_refused "$status" "$work/before" "cannot be granted"
  done
  # A group of the machine (Wine knows the built-in ones) is granted modify.
  "$loader" "$installer" /S /NOSIMULATED /OPERATORS=Guests || fail "the installation with /OPERATORS=Guests failed"
  check_access Guests
  last_run | grep -qF "Administrators and the group Guests may change the files" ||
    fail "the log does not name the group that may change the files: $(last_run)"
  # Installed again with the same group, it stays; with another, or
  # without, the earlier one's grant is taken back.
  "$loader" "$installer" /S /NOSIMULATED /OPERATORS=Guests || fail "the installation with /OPERATORS=Guests again failed"
  check_access Guests
  "$loader" "$installer" /S /NOSIMULATED /OPERATORS=Users || fail "the installation with /OPERATORS=Users failed"
  check_access Users Guests
  "$loader" "$installer" /S /NOSIMULATED || fail "the installation without /OPERATORS failed"
  check_access "" Users
  last_run | grep -qF "Only administrators may change the files" ||
    fail "the log does not say that only administrators may change the files: $(last_run)"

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

  step "$kind: an uninstaller run over a running panel exits non-zero and changes no installed file"
  # Run in place (_?=, which needs a folder without spaces) its exit code
  # is the uninstaller's own; started as Add/Remove programs does, it
  # returns at once and its copy refuses.
  start_entry "$simulated_entry" "$work/running-$kind.log"
  snapshot "$dir" "$start_menu" "$data" >"$work/before"
  status=0
  "$loader" "$windows_dir\\Uninstall.exe" /S "_?=$windows_dir" || status=$?
  check_refused "$status" "$work/before" "Trovik is running: $windows_dir\\$simulated\\trovik.exe"
  end_programs
  uninstall "$windows_dir" "$dir"
  [ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"

  end_programs
}

# The 32-bit and the 64-bit installation side by side on 64-bit Windows:
# each in its own Program Files folder, Start-menu folder and Add/Remove
# programs entry (each registry view has its own); uninstalling one leaves
# the other as it was.
side_by_side() {
  step "win64: the 32-bit and the 64-bit installation side by side keep apart"
  local dir32="$WINEPREFIX/drive_c/Program Files (x86)/Trovik" dir64="$WINEPREFIX/drive_c/Program Files/Trovik"
  local programs="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  "$WINE32" "$installer" /S || fail "the 32-bit installer failed"
  WINELOADER="$WINE64" "$WINE64" "$other_installer" /S || fail "the 64-bit installer failed"
  file -b "$dir32/trovik.exe" | grep -q "Intel 80386" || fail "no 32-bit panel in $dir32"
  file -b "$dir64/trovik.exe" | grep -q "x86-64" || fail "no 64-bit panel in $dir64"
  check_entry_in "$programs/Trovik (32-bit)" "Trovik (32-bit)" 'C:\Program Files (x86)\Trovik\trovik.exe'
  check_entry_in "$programs/Trovik (32-bit)" "Trovik (32-bit, simulated cell)" 'C:\Program Files (x86)\Trovik\Simulated cell\trovik.exe'
  check_entry_in "$programs/Trovik" Trovik 'C:\Program Files\Trovik\trovik.exe'
  check_entry_in "$programs/Trovik" "Trovik (simulated cell)" 'C:\Program Files\Trovik\Simulated cell\trovik.exe'
  [ "$(ls -A "$programs/Trovik (32-bit)" | sort | paste -sd'|')" = "Trovik (32-bit).lnk|Trovik (32-bit, simulated cell).lnk|Uninstall.lnk" ] ||
    fail "the 32-bit Start-menu folder holds: $(ls -A "$programs/Trovik (32-bit)")"
  [ "$(ls -A "$programs/Trovik" | sort | paste -sd'|')" = "Trovik (simulated cell).lnk|Trovik.lnk|Uninstall.lnk" ] ||
    fail "the 64-bit Start-menu folder holds: $(ls -A "$programs/Trovik")"
  [ "$(entry_name /reg:32 "$WINE32")" = "Trovik (32-bit)" ] ||
    fail "the 32-bit Add/Remove programs entry is named '$(entry_name /reg:32 "$WINE32")'"
  [ "$(entry_name /reg:64 "$WINE64")" = Trovik ] ||
    fail "the 64-bit Add/Remove programs entry is named '$(entry_name /reg:64 "$WINE64")'"

  step "win64: uninstalling the 32-bit installation leaves the 64-bit one"
  snapshot "$dir64" "$programs/Trovik" >"$work/before"
  uninstall 'C:\Program Files (x86)\Trovik' "$dir32"
  [ ! -e "$dir32" ] || fail "the 32-bit uninstaller left $dir32: $(ls -A "$dir32")"
  [ ! -e "$programs/Trovik (32-bit)" ] || fail "the 32-bit Start-menu folder is still there"
  if entry_name /reg:32 "$WINE32" >/dev/null; then fail "the 32-bit Add/Remove programs entry is still there"; fi
  snapshot "$dir64" "$programs/Trovik" >"$work/after"
  diff "$work/before" "$work/after" >&2 || fail "the 32-bit uninstaller changed the 64-bit installation"
  [ "$(entry_name /reg:64 "$WINE64")" = Trovik ] ||
    fail "the 32-bit uninstaller took the 64-bit Add/Remove programs entry"
  WINELOADER="$WINE64" uninstall 'C:\Program Files\Trovik' "$dir64"
  [ ! -e "$dir64" ] || fail "the 64-bit uninstaller left $dir64: $(ls -A "$dir64")"
  end_programs
}

registry_view=()
for kind in "${windows_kinds[@]}"; do
  exercise "$kind"
  if [ "$kind" = win64 ] && [ -n "$other_installer" ]; then side_by_side; fi
done

echo "the packages install, run and uninstall on: ${windows_kinds[*]}"
