// Names the set bits of a register value for reports: " bit 4", " bits 8-11", " bit 0 bit 5".
// Header-only; runs of adjacent bits are named as one range, lowest first.
#ifndef QUORVEL_EMULATOR_UTIL_BIT_RUNS_H
#define QUORVEL_EMULATOR_UTIL_BIT_RUNS_H

#include <cstdint>
#include <string>

namespace quorvel::sim {

inline std::string BitRuns(std::uint32_t bits) {
  std::string text;
  for (unsigned bit = 0; bit < 32;) {
    if (((bits >> bit) & 1u) == 0) {
      ++bit;
      continue;
    }
    unsigned last = bit;
    while (last + 1 < 32 && ((bits >> (last + 1)) & 1u) != 0) {
      ++last;
    }
    text += last == bit ? " bit " + std::to_string(bit)
                        : " bits " + std::to_string(bit) + "-" + std::to_string(last);
    bit = last + 1;
  }
  return text;
}

}  // namespace quorvel::sim

#endif
