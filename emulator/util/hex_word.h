// A 32-bit value as the fixed-width hex text of reports and event logs ("0x0000ABCD"): always
// ten characters, upper-case digits, so addresses and register values line up.
#ifndef QUORVEL_EMULATOR_UTIL_HEX_WORD_H
#define QUORVEL_EMULATOR_UTIL_HEX_WORD_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel::sim {

inline std::string HexWord(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

}  // namespace quorvel::sim

#endif
