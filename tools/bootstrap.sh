#!/bin/sh
# Installs every Debian package that building, testing and running quorvel needs.
# Idempotent: packages already present are skipped. When not run as root and sudo is not
# available without a password, it prints the apt command instead of running it.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy cppcheck
 libgtest-dev libgmock-dev googletest libbenchmark-dev
 gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
 libunicorn-dev libelf-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libfmt-dev
 libcpp-httplib-dev gdb-multiarch qemu-system-arm socat gnuplot-nox python3 python3-serial
 python3-yaml chromium"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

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
