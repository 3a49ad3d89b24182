#!/bin/sh
# Installs the Debian packages that building, testing and running quorvel use, then puts the
# CPU library (unicorn 2.1.x from Debian 13 packages) and cpp-httplib's header (from its Debian
# source package) into the build tree through tools/fetch-deps.sh. Idempotent: packages already present are skipped. When not run as root
# and sudo is not available without a password, it prints the apt command instead of running it.
# Every package here has a user:
#   cmake ninja-build g++              the host build
#   clang libclang-rt-14-dev           the fuzz build (libFuzzer and sanitizer runtimes)
#   clang-format clang-tidy            `make format` and the style checks
#   libgtest-dev                       the unit tests
#   gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
#   libstdc++-arm-none-eabi-newlib     the firmware image (g++ links the nano C++ runtime)
#   libelf-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev zlib1g-dev
#                                      libraries of the emulator (the static archives of
#                                      libelf, zlib, yaml-cpp and re2 for the static quorvel-sim)
#   nodejs (and its npm)               the board view page's build
#   chromium                           the board view tests
#   gdb-multiarch socat gnuplot-nox python3
#                                      `make debug`, the interop tests, charts, test scripts
#   qemu-system-arm                    `make bench` compares with it
#   debian-archive-keyring dpkg-dev    fetch-deps.sh: checks what it fetches, unpacks the source
set -eu
cd "$(dirname "$0")/.."

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy libgtest-dev
 gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
 libelf-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev zlib1g-dev nodejs chromium
 gdb-multiarch socat gnuplot-nox python3 qemu-system-arm debian-archive-keyring dpkg-dev"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Debian's nodejs comes without npm; NodeSource's includes it.
command -v npm >/dev/null 2>&1 || missing="$missing npm"

install_missing() {
  echo "bootstrap: installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "bootstrap: not root; run this, then try again:"
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing"
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing
}

[ -z "$missing" ] || install_missing
./tools/fetch-deps.sh
