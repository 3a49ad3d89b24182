#!/bin/sh
# Prints how much flash and SRAM a firmware image takes on the TM4C123GH6PM (256 KiB flash at
# 0x00000000, 32 KiB SRAM at 0x20000000), from the ELF program headers: flash counts the bytes
# stored there (file size by load address), SRAM the span from 0x20000000 to the end of the
# highest segment placed there (alignment gaps included).
# Usage: size-report.sh quorvel.elf
set -eu
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 IMAGE.elf" >&2
  exit 2
fi
READELF=${READELF:-arm-none-eabi-readelf}
"$READELF" -lW "$1" | awk -v image="$1" '
  function hex(s,    i, n, c) {
    n = 0
    for (i = 3; i <= length(s); i++) {
      c = index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
      n = n * 16 + c
    }
    return n
  }
  $1 == "LOAD" {
    vaddr = hex($3); paddr = hex($4); filesz = hex($5); memsz = hex($6)
    if (paddr < 262144) flash += filesz
    if (vaddr >= 536870912 && vaddr < 536903680 && vaddr + memsz - 536870912 > sram)
      sram = vaddr + memsz - 536870912
  }
  END {
    printf "%s: flash %d of 262144 bytes (%.2f %%), SRAM %d of 32768 bytes (%.2f %%)\n",
           image, flash, 100.0 * flash / 262144, sram, 100.0 * sram / 32768
    if (flash > 262144 || sram > 32768) { print "image does not fit the device" > "/dev/stderr"; exit 1 }
  }'
