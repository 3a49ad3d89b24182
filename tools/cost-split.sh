#!/bin/sh
# Where a run's host instructions go, as figures (never a pass/fail): callgrind counts every
# instruction of the release emulator, and each function's own count is put to one side:
#   emulator     the emulator's code (namespace quorvel, its command line and its templates);
#   CPU library  unicorn's functions (the symbols its static archive defines) and the guest code
#                it translated (no symbol);
#   C library    the C and C++ runtime and the other libraries, called from either side.
# The ceilings are how much faster the run could become if the emulator's and the runtime's
# share cost nothing while the CPU library's stayed as it is (total / CPU library), and if the
# CPU library's work for the emulator's own register and memory API calls cost nothing too. A
# speed goal above the second ceiling needs a cheaper CPU library, not a faster emulator.
# Counting instructions, not seconds, gives the same figures on a busy machine.
# Usage: tools/cost-split.sh [SECONDS_AT_2.9V]   (default 1). BUILD selects the release build
# folder (default build/release), FIRMWARE the image (default build/firmware/quorvel.elf).
set -eu
cd "$(dirname "$0")/.."
SECONDS_STEADY=${1:-1}
BUILD=${BUILD:-build/release}
FIRMWARE=${FIRMWARE:-build/firmware/quorvel.elf}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

command -v valgrind >/dev/null || { echo "cost-split: valgrind is not installed" >&2; exit 2; }
if [ ! -d "$BUILD" ]; then
  cmake --preset release -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD" --target quorvel-sim -j 4 >/dev/null
[ -f "$FIRMWARE" ] || { echo "cost-split: no firmware image at $FIRMWARE" >&2; exit 2; }
archive=$(find build/deps/unicorn -name 'libunicorn.a' | head -n 1)
[ -n "$archive" ] || { echo "cost-split: no unicorn archive under build/deps/unicorn" >&2; exit 2; }
nm --defined-only --format=posix "$archive" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ {print $1}' |
  sort -u >"$WORK/cpu-library.symbols"

exec python3 - "$BUILD/emulator/quorvel-sim" "$FIRMWARE" "$WORK" "$SECONDS_STEADY" <<'PYTHON'
import os, re, subprocess, sys

sim, firmware, work, steady = sys.argv[1:5]
with open(os.path.join(work, "cpu-library.symbols")) as f:
    cpu_library = set(f.read().split())
runs = [
    ("default scenario, 6 s", ["--ain3", "triangle:0:3.3:4", "--duration", "6s"]),
    (f"steady 2.9 V, {steady} s", ["--ain3", "2.9", "--duration", f"{steady}s"]),
]
# unicorn calls the emulator makes from its hooks and run loop (none of them calls another).
API_CALLS = {"uc_reg_read", "uc_reg_write", "uc_reg_read_batch", "uc_reg_write_batch",
             "uc_mem_read", "uc_mem_write", "uc_ctl", "uc_context_save", "uc_context_restore",
             "uc_emu_stop"}
line = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(?:\?\?\?|[^:]+):(.*?)(?: \[[^\]]*\])?$")


def split(out_file):
    # Own cost per function, under its mangled name (recorded with --demangle=no), so that the
    # archive's symbols match exactly.
    listing = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no",
                              out_file], capture_output=True, text=True, check=True).stdout
    shares = {"emulator": 0, "CPU library": 0, "C library": 0}
    for text in listing.splitlines():
        m = line.match(text)
        if not m or "PROGRAM TOTALS" in text:
            continue
        count = int(m.group(1).replace(",", ""))
        symbol = m.group(2).split("'")[0]
        if symbol in cpu_library or symbol.startswith("0x"):
            shares["CPU library"] += count
        elif "quorvel" in symbol or "_GLOBAL__N_" in symbol or symbol == "main":
            shares["emulator"] += count
        else:
            shares["C library"] += count
    inclusive = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=yes",
                                out_file], capture_output=True, text=True, check=True).stdout
    shares["API calls"] = sum(int(m.group(1).replace(",", "")) for m in map(line.match,
                              inclusive.splitlines()) if m and m.group(2) in API_CALLS)
    return shares


print("host instructions by side (callgrind, release build), millions and share of the run")
print(f"   {'run':24s} {'total':>9s} {'emulator':>16s} {'CPU library':>16s} {'C library':>16s}"
      f"  ceilings")
api = []
for title, args in runs:
    out_file = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                    f"--callgrind-out-file={out_file}", sim,
                    *args, "--uart0", "none", firmware],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    shares = split(out_file)
    total = shares["emulator"] + shares["CPU library"] + shares["C library"]
    cells = "".join(f" {shares[k] / 1e6:8.1f} ({100 * shares[k] / total:4.1f}%)"
                    for k in ("emulator", "CPU library", "C library"))
    api.append((title, shares["API calls"]))
    own = shares["CPU library"] - shares["API calls"]
    print(f"   {title:24s} {total / 1e6:9.1f}{cells}  {total / shares['CPU library']:.2f}x, "
          f"{total / own:.2f}x")
print("   (CPU library work inside the emulator's API calls: "
      + ", ".join(f"{t.split(',')[0]} {a / 1e6:.1f} M" for t, a in api) + ")")
PYTHON
