#!/bin/sh
# The 24-hour soak: the firmware image on the emulated board (release build, for speed) under
# the reading oracle, with an input that keeps crossing the threshold (noisy slow drifts, fast
# steps, full scale and ground). Prints virtual time, wall time, readings checked, mismatches
# and the stack high-water mark; fails on any fault, any reading or PA4 change off the oracle,
# or a high-water mark that moves after the first minute.
#   usage: tools/soak.sh [SECONDS] [REPORT_EVERY]   (default 86400 s, a line every 3600 s)
#   QUORVEL_RELEASE_BUILD: build folder (default build/release), configured with the release
#   preset; QUORVEL_FIRMWARE_ELF: the image (default build/firmware/quorvel.elf).
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-86400}
every=${2:-3600}
build=${QUORVEL_RELEASE_BUILD:-build/release}
elf=${QUORVEL_FIRMWARE_ELF:-build/firmware/quorvel.elf}

case $seconds$every in
  *[!0-9.]*) echo "soak: SECONDS and REPORT_EVERY are numbers of seconds" >&2; exit 2 ;;
esac
if [ ! -f "$elf" ]; then
  echo "soak: no image at $elf (make firmware)" >&2
  exit 2
fi
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j 4 --target quorvel-soak
exec "$build/emulator/quorvel-soak" "$elf" "$seconds" "$every"
