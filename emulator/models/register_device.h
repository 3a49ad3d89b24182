// Common MMIO plumbing of the device models: a sorted register table per model, lookup by
// offset, sub-word access, and the guest errors for unknown offsets and wrong-direction access.
// Invariants: a model sees only whole, aligned 32-bit register accesses through load/store; a
// read-only register is never stored, a write-only one never loaded; sub-word writes to RW
// registers merge with the current value, those to W1C/WO/FIFO registers do not.
#ifndef QUORVEL_EMULATOR_MODELS_REGISTER_DEVICE_H
#define QUORVEL_EMULATOR_MODELS_REGISTER_DEVICE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "seams/board_interfaces.h"
#include "util/hex_word.h"

namespace quorvel::sim {

enum class Access : std::uint8_t {
  RW,    // read and write
  RO,    // read only: writes are guest errors and change nothing
  WO,    // write only: reads are guest errors and return 0
  W1C,   // reads status; a write clears the bits written as 1
  Fifo,  // data register of a FIFO: a read pops, a write pushes
};

// One row of a model's register table. A register covers [offset, offset + span); GPIO DATA
// spans its 256 address-masked aliases, every other register 4 bytes.
struct RegisterInfo {
  std::uint32_t offset;
  std::string_view name;  // datasheet mnemonic
  Access access;
  std::uint32_t reset;
  std::uint32_t span = 4;
};

// True when the rows are in ascending, non-overlapping offset order (checked by each model
// with a static_assert, so the lookup may bisect).
constexpr bool RegisterTableIsSorted(std::span<const RegisterInfo> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].offset + table[i - 1].span > table[i].offset) {
      return false;
    }
  }
  return true;
}

// The twelve read-only identification registers that close a peripheral's 4 KiB block: their
// reset values in address order (PeriphID4-7, PeriphID0-3, PCellID0-3).
constexpr std::uint32_t kIdRegistersFirst = 0xFD0;
using IdRegisterValues = std::array<std::uint32_t, 12>;

// `rows` followed by the identification registers holding `ids`. The rows must end below
// kIdRegistersFirst; the models' RegisterTableIsSorted assertion checks that.
template <std::size_t N>
constexpr std::array<RegisterInfo, N + 12> WithIdRegisters(const std::array<RegisterInfo, N>& rows,
                                                           const IdRegisterValues& ids) {
  constexpr std::array<std::string_view, 12> kNames = {
      "PeriphID4", "PeriphID5", "PeriphID6", "PeriphID7", "PeriphID0", "PeriphID1",
      "PeriphID2", "PeriphID3", "PCellID0",  "PCellID1",  "PCellID2",  "PCellID3"};
  std::array<RegisterInfo, N + 12> table{};
  for (std::size_t i = 0; i < N; ++i) {
    table[i] = rows[i];
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    table[N + i] = RegisterInfo{kIdRegistersFirst + static_cast<std::uint32_t>(4 * i), kNames[i],
                                Access::RO, ids[i]};
  }
  return table;
}

// An MMIO device described by a register table. Derived models implement load/store for one
// register at a time; this class turns byte/halfword/word accesses into those calls.
class RegisterDevice : public MmioDevice {
 public:
  std::string_view name() const final { return name_; }
  std::uint32_t base() const final { return base_; }
  std::uint32_t size() const final { return size_; }
  std::uint32_t read(std::uint32_t offset, unsigned size) final;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) final;
  bool read_has_side_effects(std::uint32_t offset) const final;

  // The table row that covers `offset`, or nullptr.
  const RegisterInfo* find_register(std::uint32_t offset) const;

 protected:
  RegisterDevice(Diagnostics& diagnostics, std::string name, std::uint32_t base, std::uint32_t size,
                 std::span<const RegisterInfo> table);

  // Value of the register at `offset` (inside reg's span, word aligned). `pop` is false when
  // only the current value is wanted (merging a sub-word write): no state may change then.
  virtual std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) = 0;
  // A whole-word store. For W1C registers `value` holds the bits to clear.
  virtual void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value) = 0;

  // A write to a read-only register: a guest error unless a model says otherwise.
  virtual void reject_write(const RegisterInfo& reg, std::uint32_t value);

  Diagnostics& diagnostics() const { return diagnostics_; }
  void guest_error(std::string message) const;
  void warning(std::string message) const;
  // A guest error for a field the model does not implement, logged once per `what`.
  void unmodelled(std::string_view what);

 private:
  Diagnostics& diagnostics_;
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
  std::span<const RegisterInfo> table_;
  std::set<std::string, std::less<>> unmodelled_logged_;
};

// One interrupt line of a model: the sink hears of the level only when it changes, so a model
// may recompute its line after every register write. The line starts low.
class IrqLine {
 public:
  void drive(InterruptSink& sink, unsigned irq, bool level) {
    if (level != level_) {
      level_ = level;
      sink.set_irq_level(irq, level);
    }
  }

 private:
  bool level_ = false;
};

}  // namespace quorvel::sim

#endif
