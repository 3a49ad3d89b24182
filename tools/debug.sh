#!/bin/sh
# Debug session on an EK-TM4C123GXL LaunchPad: gdb-multiarch with the image's symbols, talking
# to OpenOCD over a pipe (gdb starts and stops OpenOCD itself), the image loaded, the core
# halted at reset with a breakpoint on main. Needs a board, so it is not run by the tests;
# without openocd or gdb-multiarch it stops with a message and a non-zero status.
# Usage: debug.sh IMAGE.elf
set -eu
ELF=${1:-}
if [ -z "$ELF" ] || [ ! -f "$ELF" ]; then
  echo "debug: no firmware image '$ELF' (build it with: make firmware)" >&2
  exit 2
fi
for tool in openocd gdb-multiarch; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "debug: $tool is not installed; install it, e.g.: sudo apt-get install $tool" >&2
    exit 1
  fi
done

LOG=${ELF%.elf}-openocd.log
exec gdb-multiarch "$ELF" \
  -ex "target extended-remote | openocd -c \"gdb_port pipe; log_output $LOG\" -f board/ti_ek-tm4c123gxl.cfg" \
  -ex "monitor reset halt" \
  -ex "load" \
  -ex "monitor reset halt" \
  -ex "break main"
