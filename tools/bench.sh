#!/bin/sh
# Emulator speed, in one run, as figures (never a pass/fail):
#  1. the default scenario (AIN3 triangle 0 -> 3.3 -> 0 V over 4 s, 6 s virtual) on the firmware
#     image: virtual seconds per wall second, guest MIPS with skipped loops counted, and MIPS of
#     the instructions actually executed;
#  2. one busy loop (subs/bne) on several engines: the board emulator with exact counting (loop
#     skipping off; skipping on is shown apart, it executes almost nothing), raw unicorn with no
#     hooks and with one empty block hook (the ceiling of any per-block counting in unicorn), and
#     QEMU with -icount shift=0;
#  3. what guest memory accesses cost inside unicorn itself (SRAM store and load).
# Usage: tools/bench.sh [RUNS]   (median of RUNS, default 5). BUILD selects the release build
# folder (default build/release), FIRMWARE the image (default build/firmware/quorvel.elf).
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-5}
BUILD=${BUILD:-build/release}
FIRMWARE=${FIRMWARE:-build/firmware/quorvel.elf}
SIM=$BUILD/emulator/quorvel-sim
RAW=$BUILD/emulator/core/raw_unicorn_bench
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ ! -d "$BUILD" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD" --target quorvel-sim raw_unicorn_bench -j 4 >/dev/null
[ -f "$FIRMWARE" ] || { echo "bench: no firmware image at $FIRMWARE" >&2; exit 2; }

# The loop image: 100 million rounds (200 million instructions).
ROUNDS=100000000
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -DCOUNT=$ROUNDS \
  -Wl,-Ttext=0 -Wl,-e,Reset_Handler -Wl,--no-warn-rwx-segments -o "$WORK/loop.elf" \
  -x assembler-with-cpp emulator/core/bench/busy_loop.S
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -DCOUNT=1 \
  -Wl,-Ttext=0 -Wl,-e,Reset_Handler -Wl,--no-warn-rwx-segments -o "$WORK/empty.elf" \
  -x assembler-with-cpp emulator/core/bench/busy_loop.S

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# field KEY: KEY of the JSON object on stdin.
field() {
  python3 -c "import json,sys; d=json.loads(sys.stdin.readline()); print(d['$1'])"
}
executed_mips() {
  python3 -c "import json,sys; d=json.loads(sys.stdin.readline()); \
print((d['instructions'] - d['skipped_instructions']) / d['wall_seconds'] / 1e6)"
}

echo "quorvel emulator benchmark ($RUNS runs each, medians; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"

: >"$WORK/ratio"; : >"$WORK/mips"; : >"$WORK/exec"
for _ in $(seq "$RUNS"); do
  "$SIM" --ain3 triangle:0:3.3:4 --duration 6s --uart0 none --summary "$WORK/s.json" "$FIRMWARE"
  field realtime_ratio <"$WORK/s.json" >>"$WORK/ratio"
  field guest_mips <"$WORK/s.json" >>"$WORK/mips"
  executed_mips <"$WORK/s.json" >>"$WORK/exec"
done
printf '1. default scenario (triangle 0-3.3-0 V over 4 s, 6 s virtual)\n'
printf '   virtual seconds per wall second : %10.1f   (goal >= 1000)\n' "$(median <"$WORK/ratio")"
printf '   guest MIPS (skipped loops count): %10.1f\n' "$(median <"$WORK/mips")"
printf '   guest MIPS (executed only)      : %10.1f\n' "$(median <"$WORK/exec")"

# 16 MHz reset clock: 100 M rounds take 300 M cycles = 18.75 s virtual.
busy() {  # $1 = extra option
  : >"$WORK/m"
  for _ in $(seq "$RUNS"); do
    "$SIM" $1 --duration 30s --uart0 none --summary "$WORK/b.json" "$WORK/loop.elf" 2>/dev/null || true
    field guest_mips <"$WORK/b.json" >>"$WORK/m"
  done
  median <"$WORK/m"
}
raw() {  # $1 = extra option
  : >"$WORK/raw"
  for _ in $(seq "$RUNS"); do "$RAW" "$WORK/loop.elf" $1 | field guest_mips >>"$WORK/raw"; done
  median <"$WORK/raw"
}
EXACT=$(busy --no-skip)
SKIP=$(busy "")
RAWM=$(raw "")
HOOKM=$(raw --block-hook)

QEMU=""
if command -v qemu-system-arm >/dev/null 2>&1; then
  qemu_wall() {
    start=$(date +%s.%N)
    timeout 120 qemu-system-arm -M mps2-an386 -icount shift=0 -semihosting -nographic \
      -monitor none -serial none -kernel "$1" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  }
  : >"$WORK/q"
  for _ in $(seq "$RUNS"); do
    full=$(qemu_wall "$WORK/loop.elf")
    base=$(qemu_wall "$WORK/empty.elf")   # start-up and exit of QEMU itself
    echo "2 * $ROUNDS / ($full - $base) / 1000000" | bc -l >>"$WORK/q"
  done
  QEMU=$(median <"$WORK/q")
fi

printf '2. busy loop subs/bne, %s rounds (guest MIPS)\n' "$ROUNDS"
printf '   board emulator, exact counting (--no-skip): %10.1f\n' "$EXACT"
printf '   raw unicorn, no hooks                     : %10.1f\n' "$RAWM"
printf '   raw unicorn, one empty block hook         : %10.1f   (ceiling for per-block counting)\n' "$HOOKM"
if [ -n "$QEMU" ]; then
  printf '   qemu-system-arm -icount shift=0           : %10.1f\n' "$QEMU"
  printf '   exact counting / QEMU icount              : %10.2f   (goal >= 2)\n' \
    "$(echo "$EXACT / $QEMU" | bc -l)"
  printf '   empty block hook / QEMU icount            : %10.2f\n' \
    "$(echo "$HOOKM / $QEMU" | bc -l)"
else
  printf '   qemu-system-arm                           : not installed\n'
fi
printf '   board emulator with loop skipping         : %10.1f   (skipped rounds count; not executed)\n' "$SKIP"

: >"$WORK/st"; : >"$WORK/ld"
for _ in $(seq "$RUNS"); do
  "$RAW" --memory-cost >"$WORK/mc.json"
  field sram_store_ns <"$WORK/mc.json" >>"$WORK/st"
  field sram_load_ns <"$WORK/mc.json" >>"$WORK/ld"
done
printf '3. guest memory access inside unicorn, no hooks (ns per access)\n'
printf '   SRAM word store                           : %10.1f\n' "$(median <"$WORK/st")"
printf '   SRAM word load                            : %10.2f\n' "$(median <"$WORK/ld")"
