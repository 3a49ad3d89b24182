// Thumb code written as halfwords in the decoder and loop tests: laid out little-endian as the
// decoder reads it from memory, then decoded as one block at `address`.
#ifndef QUORVEL_EMULATOR_CORE_TESTS_THUMB_BYTES_H
#define QUORVEL_EMULATOR_CORE_TESTS_THUMB_BYTES_H

#include <cstdint>
#include <vector>

#include "core/thumb_decode.h"

namespace quorvel::sim::test {

inline BlockInfo Decode(std::uint32_t address, const std::vector<std::uint16_t>& halfwords) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t hw : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(hw));
    bytes.push_back(static_cast<std::uint8_t>(hw >> 8));
  }
  return DecodeBlock(address, bytes);
}

}  // namespace quorvel::sim::test

#endif
