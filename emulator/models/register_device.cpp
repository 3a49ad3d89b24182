// Dispatch of MMIO accesses through a model's register table: lookup, alignment, sub-word
// merging, writable masks, stored values, tagged bits and the guest errors for accesses the
// table does not allow.
#include "models/register_device.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "util/bit_runs.h"

namespace quorvel::sim {

namespace {

// Bits of a 32-bit word that an access of `size` bytes at byte `lane` covers.
std::uint32_t LaneMask(unsigned lane, unsigned size) {
  // A size of 4 takes its own branch because shifting a 32-bit one by 32 is undefined. Size 2 at
  // lane 2 gives 0xFFFF << 16 = 0xFFFF0000.
  const std::uint32_t bits = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u);
  return bits << (lane * 8u);
}

}  // namespace

std::string RegisterName(const RegisterInfo& reg) {
  std::string text(reg.name);
  text += reg.suffix;
  // The default instance is -1, so a row numbered 0 still gets its digit.
  if (reg.instance >= 0) {
    text += std::to_string(reg.instance);
  }
  return text;
}

RegisterDevice::RegisterDevice(Diagnostics& diagnostics, std::string name, std::uint32_t base,
                               std::uint32_t size, std::span<const RegisterInfo> table)
    : diagnostics_(diagnostics),
      name_(std::move(name)),
      base_(base),
      size_(size),
      table_(table),
      values_(table.size()) {
  reset_registers();
  // WordEntry keeps row + 1 in 16 bits, with 0 meaning no row; the limit keeps the largest entry
  // from wrapping round to 0.
  if (table_.size() >= std::numeric_limits<std::uint16_t>::max()) {
    throw std::length_error(name_ + ": register table too long");
  }
  // Both lookups depend on this order: the word index below gives each word one row, and
  // find_unaligned() bisects by offset.
  if (!RegisterTableIsSorted(table_)) {
    throw std::invalid_argument(name_ + ": register rows out of order or overlapping");
  }
  // The row that answers each word offset: the rows are sorted and do not overlap, so each
  // row answers the words it spans and no other row does.
  std::uint32_t end = 0;
  for (const RegisterInfo& reg : table_) {
    end = std::max(end, reg.offset + reg.span);
  }
  row_by_word_.assign((end + 3u) / 4u, WordEntry{});
  for (std::size_t row = 0; row < table_.size(); ++row) {
    const RegisterInfo& reg = table_[row];
    const WordEntry entry{static_cast<std::uint16_t>(row + 1), reg.access != Access::WO,
                          HasReadSideEffects(reg)};
    // A row takes the words that start inside its span: offset 8 with span 4 fills word 2 alone,
    // offset 0 with span 0x400 fills words 0 to 255. Words left untouched keep row 0 and read as
    // unknown offsets.
    for (std::uint32_t word = (reg.offset + 3u) / 4u; word * 4u < reg.offset + reg.span; ++word) {
      row_by_word_[word] = entry;
    }
  }
}

// Writes the stored values directly, past the writable masks and without calling store(), so a
// model that derives other state from its registers gets no notice from here.
void RegisterDevice::reset_registers() {
  for (std::size_t row = 0; row < table_.size(); ++row) {
    values_[row] = table_[row].reset_value;
  }
}

const RegisterInfo* RegisterDevice::find_unaligned(std::uint32_t offset) const {
  // Finds the first row that starts after the offset; since rows do not overlap, only the one
  // before it can cover the offset. The span test then rejects gaps: a row at 0 with span 4 does
  // not answer offset 6.
  auto after = std::upper_bound(
      table_.begin(), table_.end(), offset,
      [](std::uint32_t value, const RegisterInfo& reg) { return value < reg.offset; });
  if (after == table_.begin()) {
    return nullptr;
  }
  const RegisterInfo& reg = *(after - 1);
  return offset < reg.offset + reg.span ? &reg : nullptr;
}

std::string RegisterDevice::describe(std::uint32_t offset, std::uint32_t bits) const {
  const RegisterInfo* reg = find_register(offset);
  if (reg == nullptr) {
    return {};
  }
  std::string text = RegisterName(*reg);
  if (bits == 0 || bits == 0xFFFFFFFFu) {
    return text;
  }
  // Each field found takes its whole mask out of the rest, so BitRuns() gets only bits no field
  // named. One set bit is enough to name a multi-bit field, and unused array entries have mask 0
  // and never match.
  std::uint32_t rest = bits;
  for (const NamedField& field : reg->field_names) {
    if ((field.mask & rest) != 0) {
      text += ' ';
      text += field.name;
      rest &= ~field.mask;
    }
  }
  text += BitRuns(rest);
  return text;
}

std::uint32_t RegisterDevice::read(std::uint32_t offset, unsigned size) {
  if (const WordEntry* entry = readable_word(offset, size)) {
    return load(table_[entry->row - 1u], offset, true);
  }
  // Sub-word, misaligned, unknown and write-only reads end up here; the offset is rounded down to
  // its word because rows are loaded whole.
  return read_row(find_register(offset & ~3u), offset, size);
}

MmioDevice::ObservedRead RegisterDevice::read_observed(std::uint32_t offset, unsigned size) {
  if (const WordEntry* entry = readable_word(offset, size)) {
    const bool side_effects = entry->side_effects;
    return {load(table_[entry->row - 1u], offset, true), side_effects};
  }
  const RegisterInfo* reg = find_register(offset & ~3u);
  const bool side_effects = reg != nullptr && HasReadSideEffects(*reg);
  return {read_row(reg, offset, size), side_effects};
}

std::uint32_t RegisterDevice::read_row(const RegisterInfo* reg, std::uint32_t offset,
                                       unsigned size) {
  const std::uint32_t word = offset & ~3u;
  const unsigned lane = offset & 3u;
  // A halfword at lane 1 stays inside the word (1 + 2 = 3) and is allowed; at lane 3 it would
  // cross into the next word (5) and is refused. The null test must come before the access kind is
  // read.
  if ((size != 1 && size != 2 && size != 4) || lane + size > 4 || reg == nullptr ||
      reg->access == Access::WO) [[unlikely]] {
    refuse_read(reg, offset, size);
    return 0;
  }
  // Even a byte read loads the whole word with pop set, so it clears all of an RC register.
  // Reading one byte at lane 2 of 0x00AB0000 returns 0xAB.
  const std::uint32_t value = load(*reg, word, true);
  return (value & LaneMask(lane, size)) >> (lane * 8u);
}

// The guest error of a read the table does not allow (reads 0); out of the read path.
__attribute__((noinline, cold)) void RegisterDevice::refuse_read(const RegisterInfo* reg,
                                                                 std::uint32_t offset,
                                                                 unsigned size) const {
  const unsigned lane = offset & 3u;
  // The tests run in this order so that a badly sized or placed read is reported as such even at
  // an unknown offset; what remains for the last branch is a write-only row.
  if ((size != 1 && size != 2 && size != 4) || lane + size > 4) {
    guest_error("misaligned " + std::to_string(size) + "-byte read at offset " + HexWord(offset));
  } else if (reg == nullptr) {
    guest_error("read of unknown offset " + HexWord(offset));
  } else {
    guest_error("read of write-only register " + RegisterName(*reg));
  }
}

void RegisterDevice::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  const unsigned lane = offset & 3u;
  const RegisterInfo* reg = find_register(word);
  if ((size != 1 && size != 2 && size != 4) || lane + size > 4 || reg == nullptr ||
      reg->access == Access::RO) [[unlikely]] {
    refuse_write(reg, offset, size, value);
    return;
  }
  const std::uint32_t mask = LaneMask(lane, size);
  std::uint32_t whole = (value << (lane * 8u)) & mask;
  // Fills the bytes the access leaves out: 0x12 written to lane 1 of 0xAABBCCDD gives 0xAABB12DD.
  // W1C rows must not merge, since status bits read back as 1 would be cleared by the write.
  // Passing pop as false keeps the merge from clearing an RC row.
  if (size < 4 && (reg->access == Access::RW || reg->access == Access::RC)) {
    whole |= load(*reg, word, false) & ~mask;
  }
  const std::size_t row = row_of(*reg);
  const std::uint32_t previous = values_[row];
  const std::uint32_t written = whole & reg->writable_bits;
  switch (reg->access) {
    case Access::RW:
    case Access::RC:
      // With 0xA5 stored and writable bits 0x0F, writing 0x3C gives 0xA0 | 0x0C = 0xAC. The value
      // is stored before store() runs, so the model's code there already sees the new one through
      // value().
      values_[row] = (previous & ~reg->writable_bits) | written;
      report_tags(*reg, values_[row]);
      store(*reg, word, values_[row], previous);
      return;
    case Access::W1C:
      // Stored 0x7 and written 0x5 leave 0x2. The model receives the written ones, 0x5, which may
      // include bits that were already clear.
      values_[row] = previous & ~written;
      store(*reg, word, written, previous);
      return;
    default:  // WO, Fifo
      // The stored value stays as it was; keeping or acting on what was written is left to the
      // model's store(). RO rows never get this far.
      report_tags(*reg, written);
      store(*reg, word, written, previous);
      return;
  }
}

// A write the table does not allow: a guest error, or the model's answer to a read-only
// register; out of the write path.
__attribute__((noinline, cold)) void RegisterDevice::refuse_write(const RegisterInfo* reg,
                                                                  std::uint32_t offset,
                                                                  unsigned size,
                                                                  std::uint32_t value) {
  const unsigned lane = offset & 3u;
  if ((size != 1 && size != 2 && size != 4) || lane + size > 4) {
    guest_error("misaligned " + std::to_string(size) + "-byte write at offset " + HexWord(offset));
  } else if (reg == nullptr) {
    guest_error("write of " + HexWord(value) + " to unknown offset " + HexWord(offset));
  } else {
    reject_write(*reg, value);
  }
}

std::uint32_t RegisterDevice::load(const RegisterInfo& reg, std::uint32_t /*offset*/, bool pop) {
  const std::size_t row = row_of(reg);
  // Copied before the clear below, so an RC read returns the old value. The offset plays no part:
  // a row spanning several words has one stored value for all of them.
  const std::uint32_t stored = values_[row];
  if (pop && reg.access == Access::RC) {
    values_[row] = 0;
  }
  return stored;
}

void RegisterDevice::store(const RegisterInfo& /*reg*/, std::uint32_t /*offset*/,
                           std::uint32_t /*value*/, std::uint32_t /*previous*/) {}

void RegisterDevice::reject_write(const RegisterInfo& reg, std::uint32_t value) {
  guest_error("write of " + HexWord(value) + " to read-only register " + RegisterName(reg) +
              " ignored");
}

void RegisterDevice::report_tags(const RegisterInfo& reg, std::uint32_t value) {
  for (const TaggedBits& tag : reg.tags) {
    // Unused tag slots have mask 0 and never match.
    if ((value & tag.mask) != 0) {
      unmodelled(tag.what);
    }
  }
}

void RegisterDevice::guest_error(std::string message) const {
  diagnostics_.guest_error(name_, std::move(message));
}

void RegisterDevice::warning(std::string message) const {
  diagnostics_.warning(name_, std::move(message));
}

void RegisterDevice::unmodelled(std::string_view what) {
  // Keyed by the text, so tags with the same wording share one report. reset_registers() does not
  // empty the set, and a reset therefore does not bring the message back.
  if (unmodelled_logged_.find(what) != unmodelled_logged_.end()) {
    return;
  }
  unmodelled_logged_.emplace(what);
  guest_error(std::string(what) + " is not modelled");
}

}  // namespace quorvel::sim
