#!/bin/sh
# Emulator speed as figures (never a pass/fail). Every pair of engines runs interleaved, one run
# of each per round for several rounds, so that a drift of the shared machine's speed moves both
# sides of a ratio alike; each figure is printed as min / median, each pair with the ratio of its
# medians and the median of its per-round ratios.
#  1. default scenario (AIN3 triangle 0 -> 3.3 -> 0 V over 4 s, 6 s virtual): virtual seconds
#     per wall second (the run itself), guest MIPS counted (skipped loops included) and executed;
#  2. start-up: the whole process of a 1 us run;
#  3. steady 2.9 V input for 60 s virtual (a reading line every 0.52 ms);
#  4. busy loop subs/bne: the board emulator with exact counting (--no-skip) against QEMU
#     -icount shift=0, and raw unicorn with no hooks against one empty block hook;
#  5. what guest SRAM accesses cost inside unicorn.
# With BASELINE=path/to/another/quorvel-sim, figures 1-3 and the --no-skip loop also run that
# binary interleaved with this build's (a before/after comparison).
# Usage: tools/bench.sh [ROUNDS]   (default 5). BUILD selects the release build folder (default
# build/release), FIRMWARE the image (default build/firmware/quorvel.elf).
set -eu
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
BUILD=${BUILD:-build/release}
FIRMWARE=${FIRMWARE:-build/firmware/quorvel.elf}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ ! -d "$BUILD" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD" --target quorvel-sim raw_unicorn_bench -j 4 >/dev/null
[ -f "$FIRMWARE" ] || { echo "bench: no firmware image at $FIRMWARE" >&2; exit 2; }

# The loop image: 100 million rounds (200 million instructions), and one of a single round for
# QEMU's own start-up and exit.
for rounds in 100000000 1; do
  arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -DCOUNT=$rounds \
    -Wl,-Ttext=0 -Wl,-e,Reset_Handler -Wl,--no-warn-rwx-segments -o "$WORK/loop$rounds.elf" \
    -x assembler-with-cpp emulator/core/bench/busy_loop.S
done

exec python3 - "$ROUNDS" "$BUILD" "$FIRMWARE" "$WORK" "${BASELINE:-}" <<'PYTHON'
import json, os, shutil, statistics, subprocess, sys, time

rounds, build, firmware, work, baseline = int(sys.argv[1]), *sys.argv[2:6]
sim = os.path.join(build, "emulator", "quorvel-sim")
raw = os.path.join(build, "emulator", "core", "raw_unicorn_bench")
loop, empty = os.path.join(work, "loop100000000.elf"), os.path.join(work, "loop1.elf")
LOOP_INSTRUCTIONS = 2 * 100_000_000
sims = [("this build", sim)] + ([("baseline", baseline)] if baseline else [])


def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def summary(binary, *args):
    path = os.path.join(work, "summary.json")
    subprocess.run([binary, *args, "--uart0", "none", "--summary", path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(path) as f:
        s = json.load(f)
    executed = s["instructions"] - s["skipped_instructions"]
    busy = s["wall_seconds"] - s.get("waiting_seconds", 0.0)
    return {"ratio": s["virtual_seconds"] / busy, "counted_mips": s["instructions"] / busy / 1e6,
            "executed_mips": executed / busy / 1e6}


def qemu_mips():
    cmd = ["timeout", "120", "qemu-system-arm", "-M", "mps2-an386", "-icount", "shift=0",
           "-semihosting", "-nographic", "-monitor", "none", "-serial", "none", "-kernel"]
    full, base = wall(cmd + [loop]), wall(cmd + [empty])
    return LOOP_INSTRUCTIONS / (full - base) / 1e6


def raw_mips(*args):
    out = subprocess.run([raw, loop, *args], capture_output=True, text=True, check=True).stdout
    return json.loads(out.splitlines()[0])["guest_mips"]


# Each entry: name -> callable giving one figure; the ones in a group run interleaved per round.
groups = []
groups.append(("1. default scenario, 6 s virtual: virtual s per wall s (goal >= 1000)",
               [(n, lambda b=b: summary(b, "--ain3", "triangle:0:3.3:4", "--duration", "6s",
                                        firmware)) for n, b in sims], "ratio"))
groups.append(("2. start-up, whole process of a 1 us run: ms (goal <= 5)",
               [(n, lambda b=b: {"ms": 1e3 * wall([b, "--duration", "1us", "--uart0", "none",
                                                  firmware])}) for n, b in sims], "ms"))
groups.append(("3. steady 2.9 V, 60 s virtual: virtual s per wall s (goal >= 200)",
               [(n, lambda b=b: summary(b, "--ain3", "2.9", "--duration", "60s", firmware))
                for n, b in sims], "ratio"))
loop_engines = [(f"{n}, --no-skip", lambda b=b: summary(b, "--no-skip", "--duration", "30s", loop))
                for n, b in sims]
if shutil.which("qemu-system-arm"):
    loop_engines.append(("qemu -icount shift=0", lambda: {"executed_mips": qemu_mips()}))
groups.append(("4. busy loop subs/bne, 200 M instructions: executed MIPS (goal: --no-skip >= 2x "
               "QEMU)", loop_engines, "executed_mips"))
groups.append(("   raw unicorn on the same loop: MIPS",
               [("no hooks", lambda: {"executed_mips": raw_mips()}),
                ("one empty block hook", lambda: {"executed_mips": raw_mips("--block-hook")})],
               "executed_mips"))

print(f"quorvel emulator benchmark: {rounds} interleaved rounds, min / median; "
      f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
for title, engines, key in groups:
    results = {name: [] for name, _ in engines}
    for _ in range(rounds):
        for name, run in engines:
            results[name].append(run())
    print(title)
    for name, _ in engines:
        values = [r[key] for r in results[name]]
        extra = ""
        if "counted_mips" in results[name][0]:
            c = statistics.median(r["counted_mips"] for r in results[name])
            e = statistics.median(r["executed_mips"] for r in results[name])
            extra = f"   MIPS counted {c:9.1f}, executed {e:7.1f}"
        print(f"   {name:28s} {min(values):10.2f} / {statistics.median(values):10.2f}{extra}")
    names = [name for name, _ in engines]
    for other in names[1:]:
        first = [r[key] for r in results[names[0]]]
        second = [r[key] for r in results[other]]
        per_round = statistics.median(a / b for a, b in zip(first, second))
        print(f"   {names[0]} / {other}: {statistics.median(first) / statistics.median(second):.2f}"
              f" (median of per-round ratios {per_round:.2f})")

stores, loads = [], []
for _ in range(rounds):
    out = json.loads(subprocess.run([raw, "--memory-cost"], capture_output=True, text=True,
                                    check=True).stdout)
    stores.append(out["sram_store_ns"])
    loads.append(out["sram_load_ns"])
print("5. guest SRAM access inside unicorn, no hooks: ns per access, min / median")
print(f"   word store {min(stores):8.2f} / {statistics.median(stores):8.2f}")
print(f"   word load  {min(loads):8.2f} / {statistics.median(loads):8.2f}")
PYTHON
