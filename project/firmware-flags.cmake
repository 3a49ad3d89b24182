# Compile settings shared by every firmware module (target build only).
# C++17 without exceptions, RTTI or thread-safe statics; size-optimised; each function and
# object in its own section so that the link drops what is unused; warnings are errors.
# -fno-move-loop-invariants is there for the stack, not for flash: without it, GCC parks the
# constants of a loop (addresses of module variables, switch masks, multipliers) in saved
# registers for the whole function, and each one costs 4 bytes of frame. On the deepest path it
# takes main from 24 to 8 bytes and UARTvprintf from 56 to 40 (GCC 12.2), which the 256-byte
# stack needs.
# -g keeps debug information in quorvel.elf for gdb (the emulator's stub, or a board); it adds
# nothing to the flashed image.
# -fstack-usage leaves a .su file beside each object with the frame size of every function, from
# which the worst-case stack depth of the image is worked out.
set(QUORVEL_FIRMWARE_COMPILE_OPTIONS
  -Os -g
  -fno-move-loop-invariants
  -ffunction-sections -fdata-sections
  -fno-common
  -fstack-usage
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion -Werror)
