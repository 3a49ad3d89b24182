// BareCore on unicorn 2: Thumb mode with the Cortex-M4 model (not UC_MODE_MCLASS, which
// selects a v8-M core in this release); hooks are installed before the first run so that
// every translated block carries them. Engine errors become exceptions with the unicorn text.
#include "bare_core.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::image {
namespace {

// Builds an emulated core ready to run a firmware image and reduces a run to one stop reason. The
// constructor maps and fills memory, then registers two static hooks that get the object back
// through their user pointer. While Run is inside the engine, OnWrite appends to writes_ and
// OnInterrupt leaves the exception number in exception_, which Run takes once the engine returns.
// Registers, memory and the write log carry over from one Run to the next.
constexpr std::uint32_t kFlashSize = 256 * 1024;
constexpr std::uint32_t kScsSize = 0x1000;
constexpr std::uint32_t kBkptInterrupt = 7;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

}  // namespace

BareCore::BareCore(const ElfView& image, const std::vector<std::uint8_t>* flash) {
  uc_engine* raw = nullptr;
  Check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), "uc_open");
  // uc_ takes ownership before the next check, so a throw further down the constructor still
  // closes the engine.
  uc_.reset(raw);
  // The model must be chosen before the first memory or hook call, because that call initialises
  // the engine with whatever model is set.
  Check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M4), "cpu model");

  const std::vector<std::uint8_t> stored = flash != nullptr ? *flash : image.FlashImage();
  // FlashImage() applies the same limit itself. This check matters for bytes passed in by the
  // caller, as the copy below would otherwise run past the erased buffer.
  if (stored.size() > kFlashSize) {
    throw std::runtime_error("the load image is larger than the flash");
  }
  // Without write permission, a store to flash by the emulated code ends the run as kFault. The
  // load below goes through the engine's API, which this protection does not stop.
  Check(uc_mem_map(raw, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  std::vector<std::uint8_t> erased(kFlashSize, 0xFF);
  std::copy(stored.begin(), stored.end(), erased.begin());
  Check(uc_mem_write(raw, 0, erased.data(), erased.size()), "load flash");

  Check(uc_mem_map(raw, kSramBase, kSramSize, UC_PROT_ALL), "map SRAM");
  const std::vector<std::uint8_t> fill(kSramSize, kSramFill);
  Check(uc_mem_write(raw, kSramBase, fill.data(), fill.size()), "fill SRAM");

  Check(uc_mem_map(raw, kScsBase, kScsSize, UC_PROT_READ | UC_PROT_WRITE), "map SCS");

  uc_hook hook;
  // A begin of 1 with an end of 0 makes unicorn call the hook for every address. Both hooks keep
  // `this`, so the object must stay where it was constructed.
  Check(uc_hook_add(raw, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&BareCore::OnWrite),
                    this, 1, 0),
        "write hook");
  Check(uc_hook_add(raw, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&BareCore::OnInterrupt), this,
                    1, 0),
        "interrupt hook");
}

std::uint32_t BareCore::Reg(int reg) const {
  std::uint32_t value = 0;
  Check(uc_reg_read(uc_.get(), reg, &value), "register read");
  return value;
}

void BareCore::SetReg(int reg, std::uint32_t value) {
  Check(uc_reg_write(uc_.get(), reg, &value), "register write");
}

std::uint32_t BareCore::Read32(std::uint32_t addr) const {
  // Joins the bytes in little-endian order whatever the host's own order: 98 01 00 20 gives
  // 0x20000198.
  const auto bytes = Read(addr, 4);
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::vector<std::uint8_t> BareCore::Read(std::uint32_t addr, std::size_t size) const {
  std::vector<std::uint8_t> bytes(size);
  Check(uc_mem_read(uc_.get(), addr, bytes.data(), size), "memory read");
  return bytes;
}

void BareCore::Write32(std::uint32_t addr, std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  Check(uc_mem_write(uc_.get(), addr, bytes, sizeof bytes), "memory write");
}

RunResult BareCore::Run(std::uint32_t start, std::uint32_t until, std::size_t max_instructions) {
  RunResult result;
  // Bit 0 of the start address selects Thumb state, while `until` is compared with the PC below
  // and so must be the plain even address. The 0 means no timeout. The error is stored instead of
  // thrown because a fault is a result here.
  result.error = uc_emu_start(uc_.get(), start | 1u, until, 0, max_instructions);
  // Taking the value also clears it, so an exception from this run cannot be reported again by the
  // next one.
  const std::optional<std::uint32_t> exception = std::exchange(exception_, std::nullopt);
  result.pc = Reg(UC_ARM_REG_PC);
  // The exception is tested first because a stop requested by the hook can return UC_ERR_OK and
  // would otherwise pass for a reached address or a spent limit.
  if (exception) {
    result.intno = *exception;
    result.reason =
        *exception == kBkptInterrupt ? StopReason::kBreakpoint : StopReason::kOtherException;
  } else if (result.error != UC_ERR_OK) {
    result.reason = StopReason::kFault;
  } else if (result.pc == until) {
    result.reason = StopReason::kReachedUntil;
  } else {
    result.reason = StopReason::kInstructionLimit;
  }
  return result;
}

void BareCore::OnWrite(uc_engine* uc, uc_mem_type, std::uint64_t addr, int size, std::int64_t value,
                       void* self) {
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  static_cast<BareCore*>(self)->writes_.push_back({pc, static_cast<std::uint32_t>(addr),
                                                   static_cast<std::uint32_t>(size),
                                                   static_cast<std::uint32_t>(value)});
}

void BareCore::OnInterrupt(uc_engine* uc, std::uint32_t intno, void* self) {
  static_cast<BareCore*>(self)->exception_ = intno;
  // Any exception ends the run: this core has no vector fetch or exception entry.
  uc_emu_stop(uc);
}

}  // namespace quorvel::image
