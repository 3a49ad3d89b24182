// Thumb-2 encodings of stores whose base register is SP (ARMv7-M ARM, A5.2 and A6.7).
#include "faults/stack_store.h"

#include <optional>

namespace quorvel::sim {
namespace {

std::optional<std::uint16_t> Halfword(const ElfImage& image, std::uint32_t address) {
  for (const ImageSegment& segment : image.segments()) {
    if (address >= segment.address && address - segment.address + 2 <= segment.bytes.size()) {
      const std::size_t at = address - segment.address;
      return static_cast<std::uint16_t>(segment.bytes[at] | segment.bytes[at + 1] << 8);
    }
  }
  return std::nullopt;
}

bool Wide(std::uint16_t first) { return (first & 0xF800u) >= 0xE800u; }

}  // namespace

bool StoresThroughSp(std::uint16_t first, std::uint16_t second) {
  (void)second;
  if (!Wide(first)) {
    return (first & 0xFE00u) == 0xB400u ||  // PUSH <registers>
           (first & 0xF800u) == 0x9000u;    // STR Rt, [SP, #imm8]
  }
  const unsigned rn = first & 0xFu;
  if (rn != 0xDu) {
    return false;
  }
  return (first & 0xFFF0u) == 0xE920u ||  // STMDB SP!, {...} (PUSH.W)
         (first & 0xFF10u) == 0xF800u ||  // STRB/STRH/STR (.W), every addressing form, Rn=SP
         (first & 0xFE50u) == 0xE840u ||  // STRD Rt, Rt2, [SP, #imm]
         (first & 0xFE10u) == 0xEC00u;    // VSTM/VPUSH/VSTR (coprocessor stores), base SP
}

std::uint32_t FirstStackStore(const ElfImage& image, std::uint32_t from, unsigned limit) {
  std::uint32_t at = from & ~1u;
  for (unsigned i = 0; i < limit; ++i) {
    const auto first = Halfword(image, at);
    if (!first) {
      break;
    }
    const auto second = Wide(*first) ? Halfword(image, at + 2) : std::optional<std::uint16_t>(0);
    if (!second) {
      break;
    }
    if (StoresThroughSp(*first, *second)) {
      return at;
    }
    at += Wide(*first) ? 4u : 2u;
  }
  return from & ~1u;
}

}  // namespace quorvel::sim
