# Compile settings shared by every firmware module (target build only).
# C++17 without exceptions, RTTI or thread-safe statics; size-optimised; each function and
# object in its own section so that the link drops what is unused; warnings are errors.
# The -fno-... passes below are speed optimisations that cost flash under -Os. Each was kept
# because turning it off shrank the image (GCC 12.2, measured one at a time against the others
# left on): schedule-insns2 8 B, move-loop-invariants 16 B, tree-dominator-opts 8 B, tree-ter
# 4 B, expensive-optimizations 24 B. None changes what the code does.
set(QUORVEL_FIRMWARE_COMPILE_OPTIONS
  -Os
  -fno-schedule-insns2 -fno-move-loop-invariants -fno-tree-dominator-opts -fno-tree-ter
  -fno-expensive-optimizations
  -ffunction-sections -fdata-sections
  -fno-common
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion -Werror)
