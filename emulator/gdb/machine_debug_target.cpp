// DebugTarget over the emulator core (see machine_debug_target.h).
//
// Granularity: the machine checks its stop addresses and its cycle limit where a block begins.
// While a breakpoint is set, and for a step, the machine runs every instruction as a block of its
// own, so that a breakpoint stops the core at exactly its instruction and a step runs exactly one
// instruction; with no breakpoint it runs at full speed. Busy-wait loops that the core skips stay
// whole: a breakpoint inside one stops only at its first instruction, when the loop is entered.
// Virtual time is the same either way.
#include "gdb/machine_debug_target.h"

#include <unicorn/arm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::sim {

namespace {

constexpr std::uint32_t kPeripheralBase = 0x40000000u;
constexpr std::uint32_t kPeripheralEnd = 0x40100000u;
constexpr std::uint32_t kScsBase = 0xE000E000u;
constexpr std::uint32_t kScsEnd = 0xE000F000u;
// xPSR bits a debugger may change: N Z C V Q and GE. The exception number and the execution
// state belong to the core's exception bookkeeping.
constexpr std::uint32_t kXpsrFlags = 0xF80F0000u;

int UnicornId(CoreRegister reg) {
  const auto n = static_cast<unsigned>(reg);
  if (n <= 12) {
    return UC_ARM_REG_R0 + static_cast<int>(n);
  }
  switch (reg) {
    case CoreRegister::Sp:
      return UC_ARM_REG_SP;
    case CoreRegister::Lr:
      return UC_ARM_REG_LR;
    case CoreRegister::Xpsr:
      return UC_ARM_REG_XPSR;
    case CoreRegister::Msp:
      return UC_ARM_REG_MSP;
    case CoreRegister::Psp:
      return UC_ARM_REG_PSP;
    case CoreRegister::Primask:
      return UC_ARM_REG_PRIMASK;
    case CoreRegister::Basepri:
      return UC_ARM_REG_BASEPRI;
    case CoreRegister::Faultmask:
      return UC_ARM_REG_FAULTMASK;
    case CoreRegister::Control:
      return UC_ARM_REG_CONTROL;
    case CoreRegister::Fpscr:
      return UC_ARM_REG_FPSCR;
    default:
      return UC_ARM_REG_INVALID;
  }
}

bool IsSingle(CoreRegister reg) { return reg >= CoreRegister::S0 && reg <= CoreRegister::S31; }

unsigned SingleIndex(CoreRegister reg) {
  return static_cast<unsigned>(reg) - static_cast<unsigned>(CoreRegister::S0);
}

}  // namespace

MachineDebugTarget::MachineDebugTarget(Machine& machine, std::vector<MmioDevice*> devices,
                                       RunEnd end)
    : machine_(machine), devices_(std::move(devices)), end_(std::move(end)) {}

std::uint32_t MachineDebugTarget::read_register(CoreRegister reg) {
  Cpu& cpu = machine_.cpu();
  if (reg == CoreRegister::Pc) {
    return machine_.pc();
  }
  if (IsSingle(reg)) {
    return cpu.sreg_bits(SingleIndex(reg));
  }
  const int id = UnicornId(reg);
  return id == UC_ARM_REG_INVALID ? 0 : cpu.reg(id);
}

bool MachineDebugTarget::write_register(CoreRegister reg, std::uint32_t value) {
  Cpu& cpu = machine_.cpu();
  if (reg == CoreRegister::Pc) {
    // jump / set $pc: the core goes on from there, in Thumb state (the only one it has).
    if (!kFlash.contains(value & ~1u, 2) && !kSram.contains(value & ~1u, 2)) {
      return false;
    }
    machine_.set_pc(value);
    return true;
  }
  if (IsSingle(reg)) {
    cpu.set_sreg_bits(SingleIndex(reg), value);
    return true;
  }
  const int id = UnicornId(reg);
  if (id == UC_ARM_REG_INVALID) {
    return false;
  }
  if (reg == CoreRegister::Xpsr) {
    const std::uint32_t current = cpu.reg(UC_ARM_REG_XPSR);
    if (((value ^ current) & ~kXpsrFlags) != 0) {
      return false;
    }
    cpu.set_reg(UC_ARM_REG_XPSR_NZCVQG, value);
  } else {
    cpu.set_reg(id, value);
  }
  if (reg == CoreRegister::Xpsr || reg == CoreRegister::Control) {
    // Rewriting the flags makes unicorn rebuild its cached mode (see the CPU notes).
    cpu.set_reg(UC_ARM_REG_APSR_NZCV, cpu.reg(UC_ARM_REG_APSR_NZCV));
  }
  return true;
}

MmioDevice* MachineDebugTarget::device_at(std::uint32_t address, std::uint32_t& offset) const {
  if (address >= kScsBase && address < kScsEnd) {
    offset = address - kScsBase;
    return &machine_.scs();
  }
  const auto found = std::find_if(devices_.begin(), devices_.end(), [address](MmioDevice* d) {
    return address >= d->base() && address - d->base() < d->size();
  });
  if (found == devices_.end()) {
    return nullptr;
  }
  offset = address - (*found)->base();
  return *found;
}

bool MachineDebugTarget::read_device(std::uint32_t address, std::span<std::uint8_t> out) {
  // Whole aligned words, one device access each, as the core's bus would make them.
  std::vector<std::uint8_t> bytes;
  const std::uint32_t first = address & ~3u;
  const std::uint64_t last = (static_cast<std::uint64_t>(address) + out.size() + 3) & ~3ull;
  for (std::uint64_t word = first; word < last; word += 4) {
    std::uint32_t offset = 0;
    MmioDevice* device = device_at(static_cast<std::uint32_t>(word), offset);
    if (device == nullptr || !device->clocked() || device->read_has_side_effects(offset)) {
      return false;
    }
    const std::uint32_t value = device->read(offset, 4);
    for (unsigned i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  std::memcpy(out.data(), bytes.data() + (address - first), out.size());
  return true;
}

bool MachineDebugTarget::write_device(std::uint32_t address, std::span<const std::uint8_t> data) {
  // Register writes are made whole: a byte, halfword or words at their natural alignment, so
  // that no read-modify-write can set a write-1-to-clear bit by accident.
  const auto size = static_cast<unsigned>(data.size());
  if (size == 0) {
    return true;
  }
  const bool natural =
      (size == 1) || (size == 2 && address % 2 == 0) || (size % 4 == 0 && address % 4 == 0);
  if (!natural) {
    return false;
  }
  const unsigned unit = size < 4 ? size : 4;
  for (unsigned at = 0; at < size; at += unit) {
    std::uint32_t offset = 0;
    MmioDevice* device = device_at(address + at, offset);
    if (device == nullptr || !device->clocked()) {
      return false;
    }
  }
  for (unsigned at = 0; at < size; at += unit) {
    std::uint32_t offset = 0;
    MmioDevice* device = device_at(address + at, offset);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < unit; ++i) {
      value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    }
    device->write(offset, unit, value);
  }
  return true;
}

bool MachineDebugTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  const auto length = static_cast<std::uint32_t>(out.size());
  if (kFlash.contains(address, length) || kSram.contains(address, length)) {
    return machine_.cpu().read(address, out);
  }
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  if ((address >= kPeripheralBase && end <= kPeripheralEnd) ||
      (address >= kScsBase && end <= kScsEnd)) {
    return read_device(address, out);
  }
  return false;
}

bool MachineDebugTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  if (kSram.contains(address, length)) {
    return machine_.cpu().write(address, data);
  }
  // Flash is refused: the core keeps decoded copies of the code it has run.
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  if ((address >= kPeripheralBase && end <= kPeripheralEnd) ||
      (address >= kScsBase && end <= kScsEnd)) {
    return write_device(address, data);
  }
  return false;
}

bool MachineDebugTarget::add_breakpoint(std::uint32_t address) {
  address &= ~1u;
  if (!kFlash.contains(address, 2) && !kSram.contains(address, 2)) {
    return false;
  }
  if (breakpoints_.insert(address).second) {
    machine_.stop_at(address);
  }
  machine_.set_instruction_steps(true);
  return true;
}

bool MachineDebugTarget::remove_breakpoint(std::uint32_t address) {
  if (breakpoints_.erase(address & ~1u) == 0) {
    return false;
  }
  machine_.remove_stop(address);
  machine_.set_instruction_steps(!breakpoints_.empty());
  return true;
}

Cycles MachineDebugTarget::end_cycle() const {
  // Recomputed for every slice: the cycle that ends the run moves when the clock speeds up.
  return std::isinf(end_.end_seconds) ? kNever
                                      : machine_.clock().cycle_at_seconds(end_.end_seconds);
}

std::optional<StopInfo> MachineDebugTarget::run_slice(Cycles limit) {
  const StopReason reason = machine_.run_until(limit);
  switch (reason) {
    case StopReason::TimeLimit:
      if (machine_.cycles() >= end_cycle()) {
        return end_.describe ? end_.describe(reason)
                             : StopInfo{HaltReason::Ended, 0, "the run's duration is over"};
      }
      return std::nullopt;
    case StopReason::AddressReached:
      return StopInfo{HaltReason::Breakpoint, 0, {}};
    default:
      return end_.describe ? end_.describe(reason)
                           : StopInfo{HaltReason::Ended, 0, StopReasonName(reason)};
  }
}

StopInfo MachineDebugTarget::step() {
  // One instruction, or the entry of an exception (pending, or raised by the instruction),
  // stopping at the handler's first instruction; stepping off a breakpoint here.
  const std::uint32_t from = machine_.pc();
  const bool on_breakpoint = breakpoints_.contains(from);
  if (on_breakpoint) {
    machine_.remove_stop(from);
  }
  machine_.set_instruction_steps(true);
  machine_.set_stop_at_exception_entry(true);  // an exception taken: stop at its handler
  const Cycles limit = std::min(end_cycle(), machine_.cycles() + 1);
  std::optional<StopInfo> stop = run_slice(limit);
  machine_.set_stop_at_exception_entry(false);
  machine_.set_instruction_steps(!breakpoints_.empty());
  if (on_breakpoint) {
    machine_.stop_at(from);
  }
  return stop ? *stop : StopInfo{HaltReason::Step, 0, {}};
}

StopInfo MachineDebugTarget::resume() {
  if (wall_.running) {
    wall_.running(true);
  }
  StopInfo stop = resume_slices();
  if (wall_.running) {
    wall_.running(false);
  }
  return stop;
}

StopInfo MachineDebugTarget::resume_slices() {
  const Cycles slice = std::max<Cycles>(1, machine_.clock().cycles_for_seconds(kSliceSeconds));
  bool first = true;
  for (;;) {
    if (halt_.exchange(false)) {
      return {HaltReason::Halted, 0, {}};
    }
    if (wall_.between_slices && !wall_.between_slices(machine_.seconds())) {
      return {HaltReason::Ended, 130, "interrupted"};
    }
    if (std::optional<StopInfo> stop = run_until(machine_.cycles() + slice, first)) {
      return *stop;
    }
    first = false;
  }
}

std::optional<StopInfo> MachineDebugTarget::run_until(Cycles limit, bool leaving_stop) {
  if (machine_.cycles() >= end_cycle()) {
    return end_.describe ? end_.describe(StopReason::TimeLimit)
                         : StopInfo{HaltReason::Ended, 0, "the run's duration is over"};
  }
  if (leaving_stop && breakpoints_.contains(machine_.pc())) {
    // The breakpoint here has been reported: run its instruction before stopping there again.
    StopInfo stop = step();
    if (stop.reason != HaltReason::Step) {
      return stop;
    }
    return std::nullopt;
  }
  return run_slice(std::min(end_cycle(), limit));
}

}  // namespace quorvel::sim
