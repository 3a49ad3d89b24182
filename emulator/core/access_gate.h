// Which accesses to each page of the address space unicorn may make without asking: the
// permissions the TLB fill hook hands out. An access the gate does not permit stops the CPU at
// its instruction, before the instruction has any effect, so that the core can raise the fault
// precisely; an access it permits can never fault. Invariants: data permissions are granted only
// where every address of the page is backed (flash read, SRAM, the System Control Space, bit-band
// aliases of SRAM that exists, peripheral pages whose every address a clocked device answers).
// Execute is always granted: a fetch from where no code can be is reported by unicorn's memory
// map with its exact address and PC at it (fetch faults are precise by nature), and a fill is
// never refused outside execution, where unicorn looks up its `until` address. Every peripheral
// device a grant relied on is remembered until the TLB is flushed, so that a clock turned off
// afterwards is noticed.
#ifndef QUORVEL_EMULATOR_CORE_ACCESS_GATE_H
#define QUORVEL_EMULATOR_CORE_ACCESS_GATE_H

#include <cstdint>
#include <vector>

#include "core/mmio_pages.h"

namespace quorvel::sim {

// The bit-band alias regions: the word at alias base + 32 * n + 4 * b is bit b of byte n.
namespace bitband {
inline constexpr std::uint32_t kAliasSize = 0x02000000u;
inline constexpr std::uint32_t kSramAlias = 0x22000000u;
inline constexpr std::uint32_t kPeripheralAlias = 0x42000000u;
inline constexpr std::uint32_t kSramBase = 0x20000000u;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000u;
}  // namespace bitband

class AccessGate {
 public:
  // Same values as unicorn's UC_PROT_*.
  static constexpr std::uint32_t kRead = 1, kWrite = 2, kExecute = 4;

  // `page_size` is the CPU's TLB page (a power of two, at most 4 KiB); `pages` stays owned by
  // the caller and must outlive the gate.
  AccessGate(const MmioPages& pages, std::uint32_t page_size);

  // The Cortex-M default memory map: instructions may come from the code, SRAM, external RAM
  // and external device regions; peripheral, device and system space are execute-never.
  static constexpr bool executable(std::uint32_t address) {
    return address < 0x40000000u || address - 0x60000000u < 0x40000000u;
  }

  std::uint32_t page_size() const { return page_size_; }
  // The permissions of the page at `page` (page-aligned); remembers the devices it relied on.
  std::uint32_t permissions(std::uint32_t page);
  // True when a device that a grant relied on has lost its clock since: the TLB must be
  // flushed (and forget_grants called).
  bool grant_lost() const {
    for (const MmioDevice* device : granted_) {
      if (!device->clocked()) {
        return true;
      }
    }
    return false;
  }
  void forget_grants() { granted_.clear(); }

 private:
  // True when a clocked device answers every address of [address, address + length) in the
  // peripheral region; records the devices.
  bool peripheral_backed(std::uint32_t address, std::uint32_t length);

  const MmioPages& pages_;
  std::uint32_t page_size_;
  std::vector<const MmioDevice*> granted_;  // distinct
  std::vector<MmioDevice*> scratch_;
};

}  // namespace quorvel::sim

#endif
