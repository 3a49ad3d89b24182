// Page permissions for the TLB fill hook.
#include "core/access_gate.h"

#include <algorithm>

#include "core/elf_image.h"
#include "core/system_control_space.h"

namespace quorvel::sim {
namespace {

// Unsigned wrap-around makes one comparison cover both ends: a page below `base` gives a huge
// difference and fails. The size is checked against the room left, so no end address is computed
// that could overflow.
bool Inside(std::uint32_t page, std::uint32_t size, std::uint32_t base, std::uint32_t length) {
  return page - base < length && size <= length - (page - base);
}

}  // namespace

AccessGate::AccessGate(const MmioPages& pages, std::uint32_t page_size)
    : pages_(pages), page_size_(page_size) {}

std::uint32_t AccessGate::permissions(std::uint32_t page) {
  const std::uint32_t size = page_size_;
  if (Inside(page, size, kFlash.base, kFlash.size)) {
    return kRead | kExecute;
  }
  if (Inside(page, size, kSram.base, kSram.size) || Inside(page, size, scs::kBase, 0x1000)) {
    return kRead | kWrite | kExecute;
  }
  if (Inside(page, size, bitband::kSramAlias, bitband::kAliasSize)) {
    // Each byte has 32 bytes of alias, so a 1 KiB page at 0x22000400 stands for the 32 bytes from
    // 0x20000020. The minimum of 1 below keeps a page under 32 bytes from checking an empty range.
    const std::uint32_t bytes = bitband::kSramBase + (page - bitband::kSramAlias) / 32;
    const bool backed = Inside(bytes, std::max(size / 32, 1u), kSram.base, kSram.size);
    return (backed ? kRead | kWrite : 0u) | kExecute;
  }
  if (Inside(page, size, MmioPages::kBase, MmioPages::kSize)) {
    return (peripheral_backed(page, size) ? kRead | kWrite : 0u) | kExecute;
  }
  if (Inside(page, size, bitband::kPeripheralAlias, bitband::kAliasSize)) {
    const std::uint32_t bytes = bitband::kPeripheralBase + (page - bitband::kPeripheralAlias) / 32;
    return (peripheral_backed(bytes, std::max(size / 32, 1u)) ? kRead | kWrite : 0u) | kExecute;
  }
  return kExecute;  // nothing mapped: every data access faults
}

// Works in two passes so that a page refused for one unclocked device leaves `granted_` unchanged.
bool AccessGate::peripheral_backed(std::uint32_t address, std::uint32_t length) {
  scratch_.clear();
  if (!pages_.answering(address, length, scratch_)) {
    return false;
  }
  for (const MmioDevice* device : scratch_) {
    if (!device->clocked()) {
      return false;
    }
  }
  for (const MmioDevice* device : scratch_) {
    // The search keeps entries distinct, so refilling the same page doesn't lengthen the list
    // grant_lost() walks.
    if (std::find(granted_.begin(), granted_.end(), device) == granted_.end()) {
      granted_.push_back(device);
    }
  }
  return true;
}

}  // namespace quorvel::sim
