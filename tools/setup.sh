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
  # the shipped 32-bit program: Wine's 32-bit loader, emulated by qemu-user, since this kind
  # of kernel runs no 32-bit code; never Debian's "wine" package, whose /usr/bin/wine would
  # send 64-bit programs through the emulated loader too
  qemu-user-static wine32:i386 wine32-preloader:i386
  libxrender1:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxinerama1:i386
  libxcomposite1:i386 libxfixes3:i386
  # a ja_JP.UTF-8 locale, without which Wine cannot open Japanese file names
  locales
  # the deltas the build makes of each pack against earlier releases (VCDIFF)
  xdelta3
  # signing the release's image and checking it (osslsigncode), and the tests' throwaway keys
  # on a PKCS#11 token (SoftHSM2, through libp11's OpenSSL engine)
  osslsigncode softhsm2 libengine-pkcs11-openssl
  # the extractors the release's archives are tested with
  unzip libarchive-tools p7zip-full
  # checks of the built PE32
  python3 python3-pefile
  # the fuzzers (libFuzzer); the sanitized unit tests use g++'s own runtimes
  clang-14 libclang-rt-14-dev
  # the format test: every C and C++ file as .clang-format writes it
  clang-format
  # the lint test: every Python file without a finding of pyflakes
  pyflakes3
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# The kernel hands 32-bit programs to qemu through a binfmt_misc entry. qemu-user-static
# registers none for i386 on an amd64 host, and a reboot loses one registered by hand, so it
# is checked on every run. Magic and mask are those of an i386 ELF executable; the kernel
# decodes the \x escapes itself.
register_i386_binfmt() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/qemu-i386" ] && return 0
  if [ ! -e "$binfmt/register" ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo "Registering qemu-i386 with binfmt_misc"
  printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:OPF" |
    "${sudo[@]}" tee "$binfmt/register" >/dev/null
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -q
  # Multiarch may upgrade amd64 libraries to the version of their new i386 twins.
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

register_i386_binfmt
