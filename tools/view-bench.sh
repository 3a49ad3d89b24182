#!/bin/sh
# Figures of the live board view (serve's CPU time at rest, the page's frame rate at full line
# rate), on the release build; see web/bench/board-view.bench.mjs. Exit 1 when serve at rest
# takes more than its bound of a core. BUILD selects the release build folder.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
FIRMWARE=${FIRMWARE:-build/firmware/quorvel.elf}
if [ ! -d "$BUILD" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD" --target quorvel-sim quorvel_web -j 4 >/dev/null
[ -f "$FIRMWARE" ] || { echo "view-bench: no firmware image at $FIRMWARE" >&2; exit 2; }
WEB_WORK=$BUILD/emulator/serve/web
# Run from the page's build folder, where its locked node modules and tests are.
rm -rf "$WEB_WORK/bench"
cp -r web/bench "$WEB_WORK/bench"
QUORVEL_SERVER=$(pwd)/$BUILD/emulator/quorvel-sim QUORVEL_IMAGE=$(pwd)/$FIRMWARE \
  exec node "$WEB_WORK/bench/board-view.bench.mjs"
