#!/bin/sh
# How the emulator's wall time grows with the number of clock-frequency changes a guest makes:
# runs a guest that rewrites RCC (a new system clock frequency) every few instructions for
# 10, 20, 40 and 80 ms of virtual time and prints the wall time of each run and its ratio to the
# previous one (about 2 when the cost per change is constant, about 4 when it grows with the
# number of changes so far). A report, never a pass/fail.
# Usage: tools/clock-change-bench.sh [RUNS]   (median of RUNS, default 3). BUILD selects the
# release build folder (default build/release).
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-3}
BUILD=${BUILD:-build/release}
SIM=$BUILD/emulator/quorvel-sim
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ ! -d "$BUILD" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD" --target quorvel-sim -j 4 >/dev/null
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles \
  -Wl,-Ttext=0 -Wl,-e,Reset_Handler -Wl,--no-warn-rwx-segments -o "$WORK/clock.elf" \
  -x assembler-with-cpp emulator/core/bench/clock_changes.S

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
field() {
  python3 -c "import json,sys; d=json.loads(sys.stdin.readline()); print(d['$1'])"
}

echo "clock-change benchmark ($RUNS runs each, medians; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
printf '%10s %12s %12s %8s\n' "virtual" "instructions" "wall s" "ratio"
previous=""
for ms in 10 20 40 80; do
  : >"$WORK/wall"
  for _ in $(seq "$RUNS"); do
    "$SIM" --duration "${ms}ms" --uart0 none --summary "$WORK/s.json" "$WORK/clock.elf" || true
    field wall_seconds <"$WORK/s.json" >>"$WORK/wall"
  done
  wall=$(median <"$WORK/wall")
  insns=$(field instructions <"$WORK/s.json")
  if [ -n "$previous" ]; then
    ratio=$(python3 -c "print(f'{$wall / $previous:.2f}')")
  else
    ratio="-"
  fi
  printf '%8s ms %12s %12.3f %8s\n' "$ms" "$insns" "$wall" "$ratio"
  previous=$wall
done
