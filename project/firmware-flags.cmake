# Compile settings shared by every firmware module (target build only).
# C++17 without exceptions, RTTI or thread-safe statics; size-optimised; each function and
# object in its own section so that the link drops what is unused; warnings are errors.
set(QUORVEL_FIRMWARE_COMPILE_OPTIONS
  -Os
  -ffunction-sections -fdata-sections
  -fno-common
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion -Werror)
