#!/bin/sh
# The stack proof on the firmware image: worst-case depth by analysis (the compiler's .su
# files and the image's call graph) beside the high-water the emulator measures, against the
# 256-byte STACK region. When the image's own build folder has no .su files, a copy of the
# target build with -fstack-usage is made here and its code is checked to be byte-identical to
# the image's, so that the analysis speaks for the image under test.
#   usage: stack_proof_check.sh SOURCE_ROOT IMAGE.elf WORK_DIR [QUORVEL_SIM]
set -eu
root=$1
elf=$2
work=$3
sim=${4:-}

if [ ! -f "$elf" ]; then
  echo "stack-proof: no image at $elf (build the target preset first)" >&2
  exit 1
fi
objects=$(dirname "$elf")
if ! find "$objects" -name '*.su' -path '*/CMakeFiles/*' ! -path '*/CMakeFiles/3.*' | grep -q .; then
  objects="$work/fw"
  cmake -S "$root" -B "$objects" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/project/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
    "-DCMAKE_C_FLAGS_MINSIZEREL=-Os -DNDEBUG -fstack-usage" \
    "-DCMAKE_CXX_FLAGS_MINSIZEREL=-Os -DNDEBUG -fstack-usage" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$objects" -j 4 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
  arm-none-eabi-objcopy -O binary "$elf" "$work/image.bin"
  arm-none-eabi-objcopy -O binary "$objects/quorvel.elf" "$work/analysed.bin"
  if ! cmp -s "$work/image.bin" "$work/analysed.bin"; then
    echo "stack-proof: the -fstack-usage build differs from $elf; rebuild the image" >&2
    exit 1
  fi
  analysed="$objects/quorvel.elf"
else
  analysed=$elf
fi
if [ -n "$sim" ]; then
  exec python3 "$root/tools/stack-proof/stack_proof.py" "$analysed" --objects "$objects" --sim "$sim"
fi
exec python3 "$root/tools/stack-proof/stack_proof.py" "$analysed" --objects "$objects"
