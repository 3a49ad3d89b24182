// Common MMIO plumbing of the device models: one declarative register table per model (offset,
// name, access, reset value, writable bits, tagged unmodelled bits), the stored register values,
// lookup by offset, sub-word access, and the guest errors for accesses the table does not allow.
// Invariants: a model sees only whole, aligned 32-bit register accesses; a read-only register is
// never stored, a write-only one never loaded; bits outside a row's writable mask never change
// through a write; sub-word writes to RW registers merge with the current value, those to
// W1C/WO/FIFO registers do not; reset_registers() gives every row its table reset value.
#ifndef QUORVEL_EMULATOR_MODELS_REGISTER_DEVICE_H
#define QUORVEL_EMULATOR_MODELS_REGISTER_DEVICE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seams/board_interfaces.h"
#include "util/hex_word.h"

namespace quorvel::sim {

enum class Access : std::uint8_t {
  RW,    // read and write; bits outside the writable mask keep their value
  RO,    // read only: writes are guest errors and change nothing
  WO,    // write only: reads are guest errors and return 0; the model acts on the value
  W1C,   // reads status; a write clears the bits written as 1
  RC,    // read to clear: a read returns the value and clears it
  Fifo,  // data register of a FIFO: a read pops, a write pushes
};

// Bits of a register that the model stores but does not act on. The first write that leaves one
// of them set reports `what` once ("<what> is not modelled").
struct TaggedBits {
  std::uint32_t mask = 0;
  std::string_view what;
};

// A named field of a register, for reports ("RXFE" of UART FR).
struct NamedField {
  std::uint32_t mask = 0;
  std::string_view name;
};

// One row of a model's register table, built in the table with the chained setters:
//   Reg(0x020, "SSPRI").reset(0x3210).writable(0x3333)
//   Reg(0x038, "IM").writable(0x000F000F).tag(0x000F0000, "digital-comparator interrupts")
//   Reg(0x018, "FR", Access::RO).fields({{1u << 4, "RXFE"}, {1u << 5, "TXFF"}})
// A register covers [offset, offset + span); GPIO DATA spans its 256 address-masked aliases,
// every other register 4 bytes. Generated rows carry a suffix and an instance number that
// complete the name ("PP" + "GPIO", "SSMUX" + 2).
struct RegisterInfo {
  static constexpr std::size_t kMaxTags = 3;
  static constexpr std::size_t kMaxFields = 8;

  std::uint32_t offset = 0;
  std::string_view name;  // datasheet mnemonic
  Access access = Access::RW;
  std::uint32_t reset_value = 0;
  std::uint32_t writable_bits = 0xFFFFFFFFu;
  std::array<TaggedBits, kMaxTags> tags{};
  std::array<NamedField, kMaxFields> field_names{};  // the fields reports name
  std::uint32_t span = 4;
  std::string_view suffix;
  int instance = -1;
  bool moves = false;  // the value moves with time (a counter): reading it is not repeatable

  constexpr RegisterInfo reset(std::uint32_t value) const {
    RegisterInfo row = *this;
    row.reset_value = value;
    return row;
  }
  constexpr RegisterInfo writable(std::uint32_t mask) const {
    RegisterInfo row = *this;
    row.writable_bits = mask;
    return row;
  }
  // Tags `mask` as stored but not modelled. A row holds at most kMaxTags tags; one more is a
  // compile-time error in a constexpr table.
  constexpr RegisterInfo tag(std::uint32_t mask, std::string_view what) const {
    RegisterInfo row = *this;
    for (TaggedBits& t : row.tags) {
      if (t.mask == 0) {
        t = TaggedBits{mask, what};
        return row;
      }
    }
    throw "too many tagged fields in one register row";
  }
  // Names fields for reports; more than kMaxFields is a compile-time error in a constexpr table.
  constexpr RegisterInfo fields(std::span<const NamedField> named) const {
    RegisterInfo row = *this;
    if (named.size() > kMaxFields) {
      throw "too many named fields in one register row";
    }
    std::copy(named.begin(), named.end(), row.field_names.begin());
    return row;
  }
  constexpr RegisterInfo fields(std::initializer_list<NamedField> named) const {
    return fields(std::span<const NamedField>(named.begin(), named.size()));
  }
  constexpr RegisterInfo spanning(std::uint32_t bytes) const {
    RegisterInfo row = *this;
    row.span = bytes;
    return row;
  }
  constexpr RegisterInfo named(std::string_view name_suffix, int number = -1) const {
    RegisterInfo row = *this;
    row.suffix = name_suffix;
    row.instance = number;
    return row;
  }
  constexpr RegisterInfo moving() const {
    RegisterInfo row = *this;
    row.moves = true;
    return row;
  }
  constexpr RegisterInfo at(std::uint32_t new_offset) const {
    RegisterInfo row = *this;
    row.offset = new_offset;
    return row;
  }
};

constexpr RegisterInfo Reg(std::uint32_t offset, std::string_view name,
                           Access access = Access::RW) {
  RegisterInfo row;
  row.offset = offset;
  row.name = name;
  row.access = access;
  return row;
}

// The full name of a row, as diagnostics print it ("SSMUX2", "RCGCGPIO").
std::string RegisterName(const RegisterInfo& reg);

// True when the rows are in ascending, non-overlapping offset order (the lookup bisects).
constexpr bool RegisterTableIsSorted(std::span<const RegisterInfo> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].offset + table[i - 1].span > table[i].offset) {
      return false;
    }
  }
  return true;
}

// The rows of several tables in one, sorted by offset, so that a model may state its rows in
// the order that reads best (and generate the repeated ones).
template <std::size_t... N>
constexpr auto RegisterTable(const std::array<RegisterInfo, N>&... parts) {
  std::array<RegisterInfo, (N + ... + 0)> table{};
  std::size_t next = 0;
  ((std::copy(parts.begin(), parts.end(), table.begin() + static_cast<std::ptrdiff_t>(next)),
    next += N),
   ...);
  std::sort(table.begin(), table.end(),
            [](const RegisterInfo& a, const RegisterInfo& b) { return a.offset < b.offset; });
  return table;
}

// `Count` copies of `row`, `stride` bytes apart, numbered 0, 1, ... in their names.
template <std::size_t Count>
constexpr std::array<RegisterInfo, Count> Repeated(const RegisterInfo& row, std::uint32_t stride) {
  std::array<RegisterInfo, Count> rows{};
  for (std::size_t i = 0; i < Count; ++i) {
    rows[i] = row.at(row.offset + static_cast<std::uint32_t>(i) * stride)
                  .named(row.suffix, static_cast<int>(i));
  }
  return rows;
}

// Index of the row at `offset` in `table`; a table without one fails to compile where the index
// is a constant.
constexpr std::size_t RowOf(std::span<const RegisterInfo> table, std::uint32_t offset) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].offset == offset) {
      return i;
    }
  }
  throw "no register row at this offset";
}

// The twelve read-only identification registers that close a peripheral's 4 KiB block: their
// values in address order (PeriphID4-7, PeriphID0-3, PCellID0-3).
constexpr std::uint32_t kIdRegistersFirst = 0xFD0;
using IdRegisterValues = std::array<std::uint32_t, 12>;

constexpr std::array<RegisterInfo, 12> IdRegisters(const IdRegisterValues& ids) {
  constexpr std::array<int, 12> kNumbers = {4, 5, 6, 7, 0, 1, 2, 3, 0, 1, 2, 3};
  std::array<RegisterInfo, 12> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = Reg(kIdRegistersFirst + static_cast<std::uint32_t>(4 * i),
                  i < 8 ? "PeriphID" : "PCellID", Access::RO)
                  .reset(ids[i])
                  .named("", kNumbers[i]);
  }
  return rows;
}

// An MMIO device described by a register table. The base class keeps one stored value per row,
// applies access kinds and writable masks, reports tagged bits once, and hands each register
// access to the model as one whole-word load or store: the model's store() holds behaviour only.
class RegisterDevice : public MmioDevice {
 public:
  std::string_view name() const final { return name_; }
  std::uint32_t base() const final { return base_; }
  std::uint32_t size() const final { return size_; }
  std::uint32_t read(std::uint32_t offset, unsigned size) final;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) final;
  bool read_has_side_effects(std::uint32_t offset) const final {
    const std::size_t word = offset / 4u;
    return word < row_by_word_.size() && row_by_word_[word].side_effects;
  }
  ObservedRead read_observed(std::uint32_t offset, unsigned size) final;

  // The table row that covers `offset`, or nullptr.
  const RegisterInfo* find_register(std::uint32_t offset) const {
    if ((offset & 3u) == 0) {
      const std::size_t word = offset / 4u;
      return word < row_by_word_.size() && row_by_word_[word].row != 0
                 ? &table_[row_by_word_[word].row - 1u]
                 : nullptr;
    }
    return find_unaligned(offset);
  }
  // The row's name, then the named fields among `bits` and "bit N" / "bits N-M" for the rest
  // ("FR RXFE", "DATA bit 4"); all or no bits: the name alone.
  std::string describe(std::uint32_t offset, std::uint32_t bits) const override;

 protected:
  RegisterDevice(Diagnostics& diagnostics, std::string name, std::uint32_t base, std::uint32_t size,
                 std::span<const RegisterInfo> table);

  // The stored value of a row (what an RW register reads back, the status of a W1C one).
  std::uint32_t value(std::size_t row) const { return values_[row]; }
  void set_value(std::size_t row, std::uint32_t value) { values_[row] = value; }
  std::size_t row_of(const RegisterInfo& reg) const {
    return static_cast<std::size_t>(&reg - table_.data());
  }
  // Every row back to its reset value.
  void reset_registers();

  // Value of the register at `offset` (inside reg's span, word aligned). `pop` is false when
  // only the current value is wanted (merging a sub-word write): no state may change then. The
  // default returns the stored value (and clears it for RC rows when `pop`).
  virtual std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop);
  // Called after every whole-word write the table allows. RW rows already hold their new value
  // `value` (the written bits inside the writable mask, the others kept) and W1C rows have had
  // the bits in `value` cleared; WO and FIFO rows get the written value, masked. `previous` is
  // the stored value before the write. The default does nothing more.
  virtual void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
                     std::uint32_t previous);

  // A write to a read-only register: a guest error unless a model says otherwise.
  virtual void reject_write(const RegisterInfo& reg, std::uint32_t value);

  Diagnostics& diagnostics() const { return diagnostics_; }
  void guest_error(std::string message) const;
  void warning(std::string message) const;
  // A guest error for a field the model does not implement, logged once per `what`.
  void unmodelled(std::string_view what);

 private:
  static bool HasReadSideEffects(const RegisterInfo& reg) {
    return reg.access == Access::Fifo || reg.access == Access::RC || reg.moves;
  }
  const RegisterInfo* find_unaligned(std::uint32_t offset) const;
  // By word offset, what every access looks up: 1 + the row that answers it (0 for none),
  // whether a whole-word read of it is allowed (a row that is not write-only) and whether a
  // read has side effects.
  struct WordEntry {
    std::uint16_t row = 0;
    bool readable = false;
    bool side_effects = false;
  };
  // The entry of the word at `offset` for a whole-word read the table allows, else nullptr:
  // the common access, answered from the entry alone.
  const WordEntry* readable_word(std::uint32_t offset, unsigned size) const {
    const std::size_t word = offset / 4u;
    if (size == 4 && (offset & 3u) == 0 && word < row_by_word_.size() &&
        row_by_word_[word].readable) [[likely]] {
      return &row_by_word_[word];
    }
    return nullptr;
  }
  // The read of `offset` (inside `reg`, or nullptr when no row covers it).
  std::uint32_t read_row(const RegisterInfo* reg, std::uint32_t offset, unsigned size);
  void refuse_read(const RegisterInfo* reg, std::uint32_t offset, unsigned size) const;
  void refuse_write(const RegisterInfo* reg, std::uint32_t offset, unsigned size,
                    std::uint32_t value);
  void report_tags(const RegisterInfo& reg, std::uint32_t value);

  Diagnostics& diagnostics_;
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
  std::span<const RegisterInfo> table_;
  std::vector<std::uint32_t> values_;
  std::vector<WordEntry> row_by_word_;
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

// One interrupt line that several blocks drive (both watchdogs raise IRQ 18): asserted while
// any source asserts it; the sink hears of the level only when it changes.
class SharedIrqLine {
 public:
  SharedIrqLine(InterruptSink& sink, unsigned irq) : sink_(sink), irq_(irq) {}
  // `source` < 32 numbers the block driving its part of the line.
  void drive(unsigned source, bool level) {
    const std::uint32_t bit = 1u << source;
    sources_ = level ? sources_ | bit : sources_ & ~bit;
    line_.drive(sink_, irq_, sources_ != 0);
  }
  unsigned irq() const { return irq_; }

 private:
  InterruptSink& sink_;
  unsigned irq_;
  std::uint32_t sources_ = 0;
  IrqLine line_;
};

}  // namespace quorvel::sim

#endif
