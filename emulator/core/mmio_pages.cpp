// Page table of the peripheral region.
#include "core/mmio_pages.h"

#include <stdexcept>
#include <string>

namespace quorvel::sim {

MmioPages::MmioPages() : pages_(kSize >> kPageShift) {}

void MmioPages::attach(MmioDevice& device) {
  const std::uint32_t base = device.base();
  const std::uint32_t size = device.size();
  if (base < kBase || size == 0 || base - kBase >= kSize || size > kSize - (base - kBase)) {
    throw std::invalid_argument(std::string(device.name()) + " lies outside the peripheral region");
  }
  const std::uint32_t first = (base - kBase) >> kPageShift;
  const std::uint32_t last = (base - kBase + size - 1) >> kPageShift;
  for (std::uint32_t page = first; page <= last; ++page) {
    pages_[page].push_back(Entry{base, size, &device});
  }
}

MmioDevice* MmioPages::device_at(std::uint32_t address) const {
  const std::uint32_t page = (address - kBase) >> kPageShift;
  if (page >= pages_.size()) {
    return nullptr;
  }
  for (const Entry& entry : pages_[page]) {
    if (address - entry.base < entry.size) {
      return entry.device;
    }
  }
  return nullptr;
}

}  // namespace quorvel::sim
