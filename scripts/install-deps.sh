#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the panel
# needs. Safe to run again: when everything is present it only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfltk1.3-dev libx11-dev nlohmann-json3-dev
  xvfb xauth xdotool x11-utils x11-apps imagemagick librsvg2-bin
  fonts-dejavu-core fonts-liberation
  clang libclang-rt-14-dev valgrind
  # The Windows builds and their tests under Wine; the installers.
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest
  wine wine64 wine32:i386 nsis zip unzip dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package: the architecture is added before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
