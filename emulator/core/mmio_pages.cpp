// Page table of the peripheral region.
#include "core/mmio_pages.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvel::sim {

// All page lists exist from the start and stay empty until attach fills them, so a lookup in an
// unclaimed page simply finds no entry.
MmioPages::MmioPages() : pages_(kPages) {}

void MmioPages::attach(MmioDevice& device) {
  const std::uint32_t base = device.base();
  const std::uint32_t size = device.size();
  // Written with subtractions because base + size could wrap 32 bits. The earlier tests keep base
  // - kBase below kSize, so the last one cannot underflow: at base 0x400FF000 a size of 0x1000
  // passes and 0x1001 throws.
  if (base < kBase || size == 0 || base - kBase >= kSize || size > kSize - (base - kBase)) {
    throw std::invalid_argument(std::string(device.name()) + " lies outside the peripheral region");
  }
  const std::uint32_t first = (base - kBase) >> kPageShift;
  // The page of the last byte: size 0x1000 at kBase gives page 0 alone, where the end address
  // would add page 1.
  const std::uint32_t last = (base - kBase + size - 1) >> kPageShift;
  for (std::uint32_t page = first; page <= last; ++page) {
    pages_[page].push_back(Entry{base, size, &device});
  }
}

bool MmioPages::answering(std::uint32_t address, std::uint32_t length,
                          std::vector<MmioDevice*>& out) const {
  // 64 bits wide, so a range reaching the top of the address space does not wrap and end the loop
  // early.
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  std::uint64_t at = address;
  while (at < end) {
    const auto here = static_cast<std::uint32_t>(at);
    const std::uint32_t page = (here - kBase) >> kPageShift;
    // An address below kBase wraps to a huge page number and fails here too.
    if (page >= pages_.size()) {
      return false;
    }
    const auto& entries = pages_[page];
    const auto answers = std::find_if(entries.begin(), entries.end(), [here](const Entry& entry) {
      return here - entry.base < entry.size;
    });
    if (answers == entries.end()) {
      return false;
    }
    out.push_back(answers->device);
    // It answers up to its end, up to where a device attached before it starts, and devices of
    // the next page are looked up there.
    std::uint64_t stretch_end =
        std::min<std::uint64_t>({end, static_cast<std::uint64_t>(answers->base) + answers->size,
                                 kBase + (static_cast<std::uint64_t>(page + 1) << kPageShift)});
    for (auto earlier = entries.begin(); earlier != answers; ++earlier) {
      // An earlier entry with a base at or below here has already ended, or find_if would have
      // picked it.
      if (earlier->base > here) {
        stretch_end = std::min<std::uint64_t>(stretch_end, earlier->base);
      }
    }
    at = stretch_end;
  }
  return true;
}

}  // namespace quorvel::sim
