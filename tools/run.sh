#!/bin/sh
# The main job: the firmware image on the emulated board with the default input, a triangle
# from 0 V to 3.3 V and back over four seconds. Extra arguments go to the emulator.
set -eu
cd "$(dirname "$0")/.."
ELF=build/firmware/quorvel.elf
SIM=build/release/emulator/quorvel-sim
if [ -x "$SIM" ]; then
  exec "$SIM" --ain3 triangle:0:3.3:4 --duration 6s "$@" "$ELF"
fi
echo "emulator not built yet; the image:"
arm-none-eabi-size -A "$ELF"
