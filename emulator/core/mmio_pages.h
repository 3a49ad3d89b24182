// Which attached device answers an address of the peripheral region (0x40000000-0x400FFFFF):
// a table of 4 KiB pages, each listing the devices that overlap it in attach order. The first
// device attached that covers an address answers it, so an overlay attached before a model
// shadows that model's registers. Devices are not owned and must outlive the table; a device's
// base and size are read once, when it is attached (they never change), so that the lookup on
// every access makes no virtual call.
#ifndef QUORVEL_EMULATOR_CORE_MMIO_PAGES_H
#define QUORVEL_EMULATOR_CORE_MMIO_PAGES_H

#include <cstdint>
#include <vector>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class MmioPages {
 public:
  static constexpr std::uint32_t kBase = 0x40000000u;
  static constexpr std::uint32_t kSize = 0x00100000u;

  MmioPages();
  // Throws std::invalid_argument for a device that does not lie inside the region.
  void attach(MmioDevice& device);
  // The device that answers `address`, or nullptr (a hole in the memory map).
  MmioDevice* device_at(std::uint32_t address) const {
    std::uint32_t offset = 0;
    return device_at(address, offset);
  }
  // The same, with the offset of `address` in the device (on every guest access: no call).
  MmioDevice* device_at(std::uint32_t address, std::uint32_t& offset) const {
    const std::uint32_t page = (address - kBase) >> kPageShift;
    if (page >= kPages) {
      return nullptr;
    }
    for (const Entry& entry : pages_[page]) {
      if (address - entry.base < entry.size) {
        offset = address - entry.base;
        return entry.device;
      }
    }
    return nullptr;
  }
  // Appends to `out` every device that answers some address of [address, address + length)
  // (a device once for each stretch it answers); false when some address has none.
  bool answering(std::uint32_t address, std::uint32_t length, std::vector<MmioDevice*>& out) const;

 private:
  static constexpr std::uint32_t kPageShift = 12;
  static constexpr std::uint32_t kPages = kSize >> kPageShift;  // pages_ holds this many
  struct Entry {
    std::uint32_t base;
    std::uint32_t size;
    MmioDevice* device;
  };
  std::vector<std::vector<Entry>> pages_;
};

}  // namespace quorvel::sim

#endif
