#!/bin/sh
# Writes the firmware into an EK-TM4C123GXL LaunchPad through its on-board debug interface:
# OpenOCD (program, verify, reset) when it is installed, otherwise lm4flash with the raw
# binary that the build leaves next to the ELF. Needs a board, so it is not run by the tests;
# without either tool it stops with a message and a non-zero status.
# Usage: flash.sh IMAGE.elf
set -eu
ELF=${1:-}
if [ -z "$ELF" ] || [ ! -f "$ELF" ]; then
  echo "flash: no firmware image '$ELF' (build it with: make firmware)" >&2
  exit 2
fi

if command -v openocd >/dev/null 2>&1; then
  exec openocd -f board/ti_ek-tm4c123gxl.cfg -c "program {$ELF} verify reset exit"
fi

if command -v lm4flash >/dev/null 2>&1; then
  BIN=${ELF%.elf}.bin
  if [ ! -f "$BIN" ]; then
    echo "flash: the raw binary $BIN is missing (build it with: make firmware)" >&2
    exit 2
  fi
  exec lm4flash "$BIN"
fi

echo "flash: neither openocd nor lm4flash is installed." >&2
echo "       Install one of them, e.g.: sudo apt-get install openocd   (or: lm4flash)" >&2
exit 1
