// The Cortex-M4 bit-band alias regions: each word at 0x22000000 + 32 * n + 4 * b stands for bit
// b of the SRAM byte at 0x20000000 + n, and each word at 0x42000000 + 32 * n + 4 * b for bit b
// of the peripheral byte at 0x40000000 + n. A read gives 0 or 1; a write of 1 or 0 (bit 0 of
// the value) sets or clears that one bit. Peripheral bits are read and written back through the
// device model with one byte access each, like the core's own read-modify-write, so clock
// gating, bus faults and side effects are those of a byte access to the register.
#include "core/machine.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kAliasSize = 0x02000000u;  // 32 MiB of alias for 1 MiB of bits
constexpr std::uint32_t kSramAlias = 0x22000000u;
constexpr std::uint32_t kPeripheralAlias = 0x42000000u;
constexpr std::uint32_t kSramBitBand = 0x20000000u;
constexpr std::uint32_t kPeripheralBitBand = 0x40000000u;

std::uint64_t SramAliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return static_cast<Machine*>(user)->on_bit_band_read(false, static_cast<std::uint32_t>(offset),
                                                       size);
}
void SramAliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                    void* user) {
  static_cast<Machine*>(user)->on_bit_band_write(false, static_cast<std::uint32_t>(offset), size,
                                                 static_cast<std::uint32_t>(value));
}
std::uint64_t PeripheralAliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return static_cast<Machine*>(user)->on_bit_band_read(true, static_cast<std::uint32_t>(offset),
                                                       size);
}
void PeripheralAliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                          void* user) {
  static_cast<Machine*>(user)->on_bit_band_write(true, static_cast<std::uint32_t>(offset), size,
                                                 static_cast<std::uint32_t>(value));
}

}  // namespace

void Machine::map_bit_band() {
  cpu_->map_mmio(kSramAlias, kAliasSize, SramAliasRead, SramAliasWrite, this);
  cpu_->map_mmio(kPeripheralAlias, kAliasSize, PeripheralAliasRead, PeripheralAliasWrite, this);
}

std::uint32_t Machine::on_bit_band_read(bool peripheral, std::uint32_t offset, unsigned size) {
  (void)size;  // any access size reads the one bit
  const std::uint32_t byte_address =
      (peripheral ? kPeripheralBitBand : kSramBitBand) + (offset >> 5);
  const unsigned bit = (offset >> 2) & 7u;
  if (peripheral) {
    return (on_mmio_read(byte_address, 1, false) >> bit) & 1u;
  }
  if (!kSram.contains(byte_address, 1)) {
    if (!pending_fault_) {
      const std::uint32_t alias = kSramAlias + offset;
      pending_fault_ = PendingFault{
          exc::kBusFault,
          fault::kPreciserr | fault::kBfarvalid,
          0,
          alias,
          true,
          "read of bit-band alias " + HexWord(alias) + ": no SRAM at " + HexWord(byte_address)};
    }
    attention_ = 0;
    return 0;
  }
  return (static_cast<std::uint32_t>(sram_host_[byte_address - kSram.base]) >> bit) & 1u;
}

void Machine::on_bit_band_write(bool peripheral, std::uint32_t offset, unsigned size,
                                std::uint32_t value) {
  (void)size;
  const std::uint32_t byte_address =
      (peripheral ? kPeripheralBitBand : kSramBitBand) + (offset >> 5);
  const auto mask = static_cast<std::uint8_t>(1u << ((offset >> 2) & 7u));
  const bool set = (value & 1u) != 0;
  if (peripheral) {
    const unsigned cursor = access_cursor_;  // one instruction: both halves at its cycle
    const bool faulted = pending_fault_.has_value();
    const auto current = static_cast<std::uint8_t>(on_mmio_read(byte_address, 1, false));
    if (!faulted && pending_fault_) {
      return;  // the read faulted (no device, clock gated): nothing is written
    }
    access_cursor_ = cursor;
    const auto updated = static_cast<std::uint8_t>(set ? current | mask : current & ~mask);
    on_mmio_write(byte_address, 1, updated, false);
    return;
  }
  if (!kSram.contains(byte_address, 1)) {
    attention_ = 0;
    if (!pending_fault_) {
      const std::uint32_t alias = kSramAlias + offset;
      pending_fault_ = PendingFault{
          exc::kBusFault,
          fault::kImpreciserr,
          0,
          alias,
          false,
          "write to bit-band alias " + HexWord(alias) + ": no SRAM at " + HexWord(byte_address)};
    }
    return;
  }
  std::uint8_t* byte = sram_host_ + (byte_address - kSram.base);
  const auto updated = static_cast<std::uint8_t>(set ? *byte | mask : *byte & ~mask);
  if (blocks_.has_sram_code()) {
    const std::uint8_t bytes[1] = {updated};
    cpu_->write(byte_address, bytes);  // unicorn drops code translated from that byte
  } else {
    *byte = updated;
  }
  note_change();
}

}  // namespace quorvel::sim
