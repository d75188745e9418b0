#!/usr/bin/env bash
# Installs the Debian packages the panel needs: with --run, only what
# building and running the panel, the simulated cell and the live view take
# (scripts/run.sh); without it, also everything the tests, the benchmarks,
# the sanitizer, Windows and packaging builds take (scripts/test.sh). Safe
# to run again: when everything is present it only checks.
set -euo pipefail

selection=all
case "${1:-}" in
  "") ;;
  --run) selection=run ;;
  *)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

# Building and running the panel, the cell and the view: the compiler and
# the build tools, FLTK and X11 for the windows, the header-only libraries
# every configure reads (CLI11 for the command lines, nlohmann-json for the
# event log and trace readers), the fonts the windows draw with.
run_packages=(
  g++ cmake ninja-build pkg-config
  libfltk1.3-dev libx11-dev nlohmann-json3-dev libcli11-dev
  fonts-dejavu-core fonts-liberation
)

# The rest: the test and benchmark libraries, the X server and tools the
# window tests drive, the pictures, the sanitizer and fuzzing compiler.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-apps imagemagick librsvg2-bin
  clang libclang-rt-14-dev valgrind
  # The Debian package's checks: Debian's own tools judge what cpack built.
  lintian appstream desktop-file-utils
  # The Windows builds and their tests under Wine; the installers, the
  # icon made from the SVG (icotool), the resources read back (wrestool),
  # the signatures (osslsigncode, and openssl for the test certificate).
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest
  wine wine64 nsis zip unzip dpkg-dev file icoutils osslsigncode openssl
  # The fonts a Windows PC has, for the Wine runs; the locales of other
  # ANSI code pages (1250, 1251) that the Windows tests run under.
  fonts-wine locales
)

packages=("${run_packages[@]}")
if [ "$selection" = all ]; then packages+=("${test_packages[@]}"); fi

# The locales that the Windows tests run the panel under (LANG=...).
test_locales=()
if [ "$selection" = all ]; then test_locales=(pl_PL.UTF-8 ru_RU.UTF-8); fi

# Whether this kernel runs 32-bit x86 programs: a tiny one is assembled and
# started. Wine's 32-bit loader (wine32, an i386 package) runs the 32-bit
# Windows build's tests only where it can start; elsewhere it is not
# installed, and that build's tests that need it are left out.
runs_32bit() {
  local dir
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$dir/t.s"
  local ok=1
  if as --32 -o "$dir/t.o" "$dir/t.s" 2>/dev/null && ld -m elf_i386 -o "$dir/t" "$dir/t.o" 2>/dev/null &&
    "$dir/t" 2>/dev/null; then
    ok=0
  fi
  rm -rf "$dir"
  return $ok
}
if [ "$selection" = all ] && runs_32bit; then
  packages+=(wine32:i386)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is an i386 package: the architecture is added before the update.
  if [[ " ${missing[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Generates the test locales that are not there yet (locale -a lists them
# as e.g. "pl_PL.utf8").
missing_locales=()
for l in "${test_locales[@]}"; do
  listed="${l%%.*}.utf8"
  if ! locale -a 2>/dev/null | grep -qix "$listed"; then missing_locales+=("$l"); fi
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "Generating locales: ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    if ! grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen >/dev/null
fi
