#!/bin/sh
# Guard test of the link description: the real start-up module, run-time start-up and link
# description, linked with a small stand-in application, must link when the layout is right
# (start values kept in the load image whether the compiler files them as .data or .bss) and
# must fail, with the message that says what to fix, for each broken layout below.
# Usage: link_guard.sh SOURCE_ROOT SCRATCH_DIR
set -eu
ROOT=$1
OUT=$2
CC=${CC_ARM:-arm-none-eabi-gcc}
READELF=${READELF_ARM:-arm-none-eabi-readelf}
CPU="-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard"
CXXFLAGS="-Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti
 -fno-threadsafe-statics -fno-use-cxa-atexit"
LDFLAGS="-nostartfiles --specs=nano.specs -T$ROOT/project/tm4c123gh6pm.ld -Wl,--gc-sections
 -Wl,--orphan-handling=error -Wl,--fatal-warnings"

command -v "$CC" >/dev/null || { echo "link_guard: $CC not found (gcc-arm-none-eabi)"; exit 1; }
mkdir -p "$OUT"
# shellcheck disable=SC2086
$CC $CPU -c "$ROOT/start-up/boot_vectors.S" -o "$OUT/boot_vectors.o"
# shellcheck disable=SC2086
$CC $CPU -c "$ROOT/runtime/rt_start.S" -o "$OUT/rt_start.o"

cat > "$OUT/app.cpp" <<'EOF'
#include <stdint.h>
#ifdef WIDE_FLAG
uint32_t flag = 0;
#else
unsigned char flag = 0;
#endif
int value = 0;
uint32_t sum = 0;
uint32_t pui32ADC0Value[8];
static uint32_t g_ui32Base = 0;
extern "C" void ADC0Sequence0Handler(void) {
  sum += pui32ADC0Value[0] + g_ui32Base;
  flag = 1;
}
#ifndef OMIT_LAST_WAS_CR
extern "C" int UARTgets(char* pcBuf, uint32_t) {
  static bool bLastWasCR = false;
  bLastWasCR = !bLastWasCR;
  pcBuf[0] = 0;
  return bLastWasCR;
}
#endif
#ifdef EXTRA_DATA
int extra = 1;
#endif
#ifdef EXTRA_BSS
uint32_t extra[4];
#endif
#ifdef ODD_SECTION
__attribute__((section(".ramfunc"))) int odd = 1;
#endif
#ifdef CONSTRUCTOR
struct Counter {
  Counter() : n(value) {}
  int n;
};
Counter counter;
#endif
#ifdef HUGE_TABLE
extern const uint8_t huge[300 * 1024] = {1};
#endif
int main(void) {
  volatile int* out = &value;  // volatile: the loop must keep every reference below
  for (;;) {
    g_ui32Base = g_ui32Base + 1;
    int v = (int)sum + (int)g_ui32Base;
#ifdef EXTRA_DATA
    v += extra;
#endif
#ifdef EXTRA_BSS
    v += (int)extra[sum & 3];
#endif
#ifdef ODD_SECTION
    v += odd;
#endif
#ifdef CONSTRUCTOR
    v += counter.n;
#endif
#ifdef HUGE_TABLE
    v += huge[sum % sizeof huge];
#endif
    *out = v;
  }
}
EOF

failures=0
# One case: name, extra compile flags, expected fragment of the linker's message ("" = links).
check() {
  name=$1
  flags=$2
  want=$3
  # shellcheck disable=SC2086
  $CC $CPU $CXXFLAGS $flags -c "$OUT/app.cpp" -o "$OUT/app.o"
  # shellcheck disable=SC2086
  if $CC $CPU $LDFLAGS "$OUT/boot_vectors.o" "$OUT/rt_start.o" "$OUT/app.o" \
      -o "$OUT/guard.elf" >"$OUT/link.log" 2>&1; then
    if [ -n "$want" ]; then
      echo "FAIL $name: linked, expected an error containing: $want"
      failures=$((failures + 1))
    elif ! "$READELF" -SW "$OUT/guard.elf" | grep -E ' \.data +PROGBITS +20000000 [0-9a-f]+ 000014 ' \
        >/dev/null; then
      echo "FAIL $name: .data is not 20 stored bytes at 0x20000000"
      failures=$((failures + 1))
    else
      echo "ok   $name: links"
    fi
  elif [ -z "$want" ]; then
    echo "FAIL $name: did not link:"
    cat "$OUT/link.log"
    failures=$((failures + 1))
  elif grep -F -- "$want" "$OUT/link.log" >/dev/null; then
    echo "ok   $name: fails with \"$want\""
  else
    echo "FAIL $name: failed without the expected message \"$want\":"
    cat "$OUT/link.log"
    failures=$((failures + 1))
  fi
}

check "start values filed as .bss" "" ""
check "start values filed as .data" "-fno-zero-initialized-in-bss" ""
check "extra initialised variable" "-DEXTRA_DATA -fno-zero-initialized-in-bss" \
  ".data must be exactly 20 bytes"
check "extra zeroed variable" "-DEXTRA_BSS" "the zeroed block must be exactly 388 bytes"
check "bLastWasCR missing" "-DOMIT_LAST_WAS_CR" "SRAM 0x20000010"
check "flag four bytes wide" "-DWIDE_FLAG" "SRAM 0x20000000"
check "static constructor" "-DCONSTRUCTOR" "static constructors are not run"
check "section the layout does not know" "-DODD_SECTION" "unplaced orphan section"
check "image larger than the flash" "-DHUGE_TABLE" "region \`FLASH' overflowed"

if [ "$failures" -ne 0 ]; then
  echo "link_guard: $failures case(s) failed"
  exit 1
fi
