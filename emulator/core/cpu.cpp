// The unicorn engine wrapper. Register accessors throw CpuError only for a register id that the
// engine rejects, which is a programming error in the emulator, never a guest condition.
#include "core/cpu.h"

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvel::sim {

CpuError::CpuError(const std::string& what, uc_err err)
    : std::runtime_error(what + ": " + uc_strerror(err)), code_(err) {}

namespace {
void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw CpuError(what, err);
  }
}

// Turns transparent huge pages off for the whole process while it lives, unless they were off
// already. The engine's set-up writes its code prologue into a fresh 1 GiB code buffer marked
// for huge pages: that first write would take a whole 2 MiB page, zeroed on the spot and at
// times compacted for first (set-up took 0.2 ms longer at the median, 1 ms at the 90th
// percentile). With a small page under the prologue the first 2 MiB of translated code stay on
// small pages (no slower to run, measured); code past them still gets huge pages.
class HugePagesOff {
 public:
  HugePagesOff()
      : turned_off_(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0 &&
                    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0) {}
  HugePagesOff(const HugePagesOff&) = delete;
  HugePagesOff& operator=(const HugePagesOff&) = delete;
  ~HugePagesOff() {
    if (turned_off_) {
      prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
  }

 private:
  bool turned_off_;
};
}  // namespace

Cpu::Cpu() {
  uc_engine* raw = nullptr;
  Check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), "uc_open");
  engine_.reset(raw);
  Check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4 model");
  // The engine sets itself up on the first call that needs it, such as this one: here, with
  // small pages under its code buffer.
  const HugePagesOff small_pages;
  std::uint32_t page_size = 0;
  Check(uc_ctl_get_page_size(raw, &page_size), "set up the engine");
}

void Cpu::map_ram(std::uint32_t base, std::uint32_t size, std::uint32_t prot) {
  Check(uc_mem_map(engine(), base, size, prot), "uc_mem_map");
}

std::uint8_t* Cpu::map_ram_host(std::uint32_t base, std::uint32_t size, std::uint32_t prot,
                                std::uint8_t fill) {
  constexpr std::size_t kPage = 4096;  // unicorn maps whole 4 KiB pages
  const std::size_t bytes = (static_cast<std::size_t>(size) + kPage - 1) / kPage * kPage;
  auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, bytes));
  if (raw == nullptr) {
    throw CpuError("allocate guest RAM", UC_ERR_NOMEM);
  }
  std::memset(raw, fill, bytes);
  buffers_.emplace_back(raw);
  Check(uc_mem_map_ptr(engine(), base, size, prot, raw), "uc_mem_map_ptr");
  return raw;
}

void Cpu::map_mmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t on_read,
                   uc_cb_mmio_write_t on_write, void* context) {
  Check(uc_mmio_map(engine(), base, size, on_read, context, on_write, context), "uc_mmio_map");
}

uc_hook Cpu::add_hook(int type, void* callback, void* context, std::uint64_t begin,
                      std::uint64_t end) {
  uc_hook handle = 0;
  Check(uc_hook_add(engine(), &handle, type, callback, context, begin, end), "uc_hook_add");
  hooks_.push_back({handle, type, callback, context, begin, end});
  return handle;
}

namespace {
// unicorn 2.1.1's record of a hook (`struct hook`, uc_priv.h), which a uc_hook handle points
// at: int type, insn, refs, op, op_flags; bool to_delete; uint64_t begin, end; void* callback,
// user_data; then what this code does not touch.
constexpr std::size_t kHookType = 0;
constexpr std::size_t kHookToDelete = 20;
constexpr std::size_t kHookBegin = 24;
constexpr std::size_t kHookEnd = 32;
constexpr std::size_t kHookCallback = 40;
constexpr std::size_t kHookUserData = 48;

template <typename T>
T HookField(const unsigned char* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}
}  // namespace

bool Cpu::set_hook_range(uc_hook hook, std::uint64_t begin, std::uint64_t end) {
  auto installed = std::find_if(hooks_.begin(), hooks_.end(),
                                [hook](const InstalledHook& h) { return h.handle == hook; });
  if (installed == hooks_.end() || hook == 0) {
    return false;
  }
  // A uc_hook is the address of unicorn's record of the hook.
  auto* record = reinterpret_cast<unsigned char*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::uintptr_t>(hook));
  const bool layout_holds = HookField<int>(record, kHookType) == installed->type &&
                            HookField<std::uint8_t>(record, kHookToDelete) == 0 &&
                            HookField<std::uint64_t>(record, kHookBegin) == installed->begin &&
                            HookField<std::uint64_t>(record, kHookEnd) == installed->end &&
                            HookField<void*>(record, kHookCallback) == installed->callback &&
                            HookField<void*>(record, kHookUserData) == installed->context;
  if (!layout_holds) {
    return false;
  }
  std::memcpy(record + kHookBegin, &begin, sizeof begin);
  std::memcpy(record + kHookEnd, &end, sizeof end);
  installed->begin = begin;
  installed->end = end;
  return true;
}

std::uint32_t Cpu::reg(int id) const {
  std::uint32_t value = 0;
  Check(uc_reg_read(engine(), id, &value), "uc_reg_read");
  return value;
}

void Cpu::set_reg(int id, std::uint32_t value) {
  Check(uc_reg_write(engine(), id, &value), "uc_reg_write");
}

namespace {
// One batch call for registers held in slots of type T (32 or 64 bits each), in list order.
// The library reads the id list without changing it (its prototype lacks the const), and only
// the first ids.size() slot pointers are filled: a batch is short and made often.
template <typename T>
void ReadBatch(uc_engine* engine, std::span<const int> ids, std::span<T> values, const char* who) {
  if (ids.size() > Cpu::kMaxBatch || values.size() < ids.size()) {
    throw std::invalid_argument(std::string(who) + ": bad batch");
  }
  std::array<void*, Cpu::kMaxBatch> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if constexpr (sizeof(T) > sizeof(std::uint32_t)) {
      values[i] = 0;  // a 32-bit register fills only the low word of a 64-bit slot
    }
    slots[i] = &values[i];
  }
  Check(uc_reg_read_batch(engine, const_cast<int*>(ids.data()), slots.data(),
                          static_cast<int>(ids.size())),
        "uc_reg_read_batch");
}

template <typename T>
void WriteBatch(uc_engine* engine, std::span<const int> ids, std::span<const T> values,
                const char* who) {
  if (ids.size() > Cpu::kMaxBatch || values.size() < ids.size()) {
    throw std::invalid_argument(std::string(who) + ": bad batch");
  }
  std::array<const void*, Cpu::kMaxBatch> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    slots[i] = &values[i];
  }
  Check(uc_reg_write_batch(engine, const_cast<int*>(ids.data()),
                           const_cast<void* const*>(slots.data()), static_cast<int>(ids.size())),
        "uc_reg_write_batch");
}
}  // namespace

void Cpu::read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const {
  ReadBatch(engine(), ids, values, "Cpu::read_regs");
}

void Cpu::write_regs(std::span<const int> ids, std::span<const std::uint32_t> values) {
  WriteBatch(engine(), ids, values, "Cpu::write_regs");
}

void Cpu::read_regs_wide(std::span<const int> ids, std::span<std::uint64_t> values) const {
  ReadBatch(engine(), ids, values, "Cpu::read_regs_wide");
}

void Cpu::write_regs_wide(std::span<const int> ids, std::span<const std::uint64_t> values) {
  WriteBatch(engine(), ids, values, "Cpu::write_regs_wide");
}

void Cpu::read_sregs(unsigned first, std::span<std::uint32_t> bits) const {
  if (bits.size() > kMaxBatch) {
    throw std::invalid_argument("Cpu::read_sregs: bad batch");
  }
  // 64-bit slots, as for sreg_bits.
  std::array<int, kMaxBatch> list{};
  std::array<std::uint64_t, kMaxBatch> wide{};
  std::array<void*, kMaxBatch> slots{};
  for (std::size_t i = 0; i < bits.size(); ++i) {
    list[i] = UC_ARM_REG_S0 + static_cast<int>(first + i);
    slots[i] = &wide[i];
  }
  Check(uc_reg_read_batch(engine(), list.data(), slots.data(), static_cast<int>(bits.size())),
        "uc_reg_read_batch");
  for (std::size_t i = 0; i < bits.size(); ++i) {
    bits[i] = static_cast<std::uint32_t>(wide[i]);
  }
}

void Cpu::write_sregs(unsigned first, std::span<const std::uint32_t> bits) {
  if (bits.size() > kMaxBatch) {
    throw std::invalid_argument("Cpu::write_sregs: bad batch");
  }
  std::array<int, kMaxBatch> list{};
  std::array<std::uint64_t, kMaxBatch> wide{};
  std::array<const void*, kMaxBatch> slots{};
  for (std::size_t i = 0; i < bits.size(); ++i) {
    list[i] = UC_ARM_REG_S0 + static_cast<int>(first + i);
    wide[i] = bits[i];
    slots[i] = &wide[i];
  }
  Check(uc_reg_write_batch(engine(), list.data(), const_cast<void* const*>(slots.data()),
                           static_cast<int>(bits.size())),
        "uc_reg_write_batch");
}

std::uint32_t Cpu::sreg_bits(unsigned index) const {
  // Unicorn reads single-precision registers as 64-bit slots; the low word holds the value.
  std::uint64_t value = 0;
  Check(uc_reg_read(engine(), UC_ARM_REG_S0 + static_cast<int>(index), &value), "read S reg");
  return static_cast<std::uint32_t>(value);
}

float Cpu::sreg(unsigned index) const {
  const std::uint32_t bits = sreg_bits(index);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void Cpu::set_sreg_bits(unsigned index, std::uint32_t bits) {
  std::uint64_t value = bits;
  Check(uc_reg_write(engine(), UC_ARM_REG_S0 + static_cast<int>(index), &value), "write S reg");
}

bool Cpu::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  return uc_mem_read(engine(), address, out.data(), out.size()) == UC_ERR_OK;
}

bool Cpu::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (uc_mem_write(engine(), address, bytes.data(), bytes.size()) != UC_ERR_OK) {
    return false;
  }
  ++host_writes_;
  return true;
}

bool Cpu::read_u32(std::uint32_t address, std::uint32_t& value) const {
  std::uint8_t bytes[4];
  if (!read(address, bytes)) {
    return false;
  }
  value = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
          static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

bool Cpu::write_u32(std::uint32_t address, std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return write(address, bytes);
}

uc_err Cpu::start(std::uint32_t pc, std::uint32_t until) {
  return uc_emu_start(engine(), pc | 1u, until, 0, 0);
}

void Cpu::stop() { uc_emu_stop(engine()); }

}  // namespace quorvel::sim
