#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing update_patch.
# Installs only missing packages, so it is quick to run again.
set -euo pipefail

packages=(
  # native build
  cmake ninja-build g++ make pkg-config libssl-dev openssl googletest libgtest-dev
  # the two Windows builds
  mingw-w64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  # running the Windows program under Wine, on a virtual screen, with Japanese glyphs
  wine64 xvfb x11-apps imagemagick fonts-ipafont-gothic fonts-wine
  # a ja_JP.UTF-8 locale, without which Wine cannot open Japanese file names
  locales
  # checks of the built PE32
  python3 python3-pefile
  # the fuzzers (libFuzzer); the sanitized unit tests use g++'s own runtimes
  clang-14 libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
