// Exception entry, return and fault escalation of the emulated core (ARMv7-M B1.5.6-B1.5.8).
// The register write order is the one unicorn 2.0.1 needs to switch between thread and handler
// mode correctly (frame, stack pointer, CONTROL while still in thread mode, xPSR, LR, a rewrite
// of the APSR flags to rebuild the cached mode, PC last); each switch is one batch of writes,
// made in that order. Lazy FP stacking is not modelled: an
// extended frame always holds S0-S15 and FPSCR.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/machine.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kControlNpriv = 1u << 0;
constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kControlFpca = 1u << 2;
constexpr std::uint32_t kCcrStkalign = 1u << 9;
constexpr std::uint32_t kCcrNonbasethrdena = 1u << 0;
constexpr std::uint32_t kXpsrAlignPad = 1u << 9;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrFlagsAndGe = 0xF80F0000u;  // NZCVQ and GE[3:0]
constexpr std::uint32_t kBasicFrame = 0x20;
constexpr std::uint32_t kExtendedFrame = 0x68;

constexpr std::uint32_t kApsrNzcv = 0xF0000000u;  // what UC_ARM_REG_APSR_NZCV reads of xPSR

constexpr std::array<int, 6> kFrameRegs = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                           UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
// Read in one call on entry: the frame registers, then what the mode switch needs. SP is the
// stack pointer in use (MSP or PSP, as the mode and CONTROL.SPSEL select), the one the frame
// goes on: a plain register to the library, where MSP and PSP each go through its MRS code.
constexpr std::array<int, 9> kEntryRegs = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,
                                           UC_ARM_REG_R3,   UC_ARM_REG_R12,     UC_ARM_REG_LR,
                                           UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP};
constexpr std::size_t kEntryXpsr = 6, kEntryControl = 7, kEntrySp = 8;
// Read in one call on return: IPSR, then the stack pointer the frame is on, then CONTROL.
constexpr std::size_t kReturnIpsr = 0, kReturnSp = 1, kReturnControl = 2;
// The FP part of an extended frame: S0-S15 as D0-D7 (half the registers to move), then FPSCR.
constexpr std::array<int, 9> kFpFrameRegs = {UC_ARM_REG_D0, UC_ARM_REG_D1, UC_ARM_REG_D2,
                                             UC_ARM_REG_D3, UC_ARM_REG_D4, UC_ARM_REG_D5,
                                             UC_ARM_REG_D6, UC_ARM_REG_D7, UC_ARM_REG_FPSCR};

// Register writes made in one call, in the order they are added.
class RegisterWrites {
 public:
  void add(int id, std::uint64_t value) {
    ids_[count_] = id;
    values_[count_] = value;
    ++count_;
  }
  void commit(Cpu& cpu) const {
    cpu.write_regs_wide(std::span(ids_).first(count_), std::span(values_).first(count_));
  }

 private:
  // Only the first count_ entries are ever read.
  std::array<int, 24> ids_;
  std::array<std::uint64_t, 24> values_;
  std::size_t count_ = 0;
};

std::uint32_t LoadWord(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Frame words to guest bytes and back. Guest memory is little-endian: on a little-endian host
// the words are their own bytes, and one copy moves the whole frame.
void StoreWords(std::span<const std::uint32_t> words, std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, words.data(), words.size_bytes());
  } else {
    for (const std::uint32_t word : words) {
      for (unsigned b = 0; b < 4; ++b) {
        *bytes++ = static_cast<std::uint8_t>(word >> (8 * b));
      }
    }
  }
}

void LoadWords(const std::uint8_t* bytes, std::span<std::uint32_t> words) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words.data(), bytes, words.size_bytes());
  } else {
    for (std::uint32_t& word : words) {
      word = LoadWord(bytes);
      bytes += 4;
    }
  }
}

}  // namespace

bool Machine::privileged() const {
  return current_exception() != 0 || (cpu_->reg(UC_ARM_REG_CONTROL) & kControlNpriv) == 0;
}

// Out of line: take_pending, on every boundary that looks for an exception, needs it only when
// one is pending, and keeps no frame for its register batch otherwise.
__attribute__((noinline)) int Machine::execution_priority() const {
  static constexpr std::array<int, 3> kMasks = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK,
                                                UC_ARM_REG_BASEPRI};
  std::array<std::uint32_t, kMasks.size()> masks{};
  cpu_->read_regs(kMasks, masks);
  const bool primask = (masks[0] & 1u) != 0;
  const bool faultmask = (masks[1] & 1u) != 0;
  const auto basepri = static_cast<std::uint8_t>(masks[2]);
  return exceptions_.execution_priority(primask, faultmask, basepri);
}

bool Machine::take_pending(std::uint32_t return_address) {
  const unsigned number = exceptions_.highest_pending();
  if (number == 0 || exceptions_.group_priority(number) >= execution_priority()) {
    return false;
  }
  enter_exception(number, return_address);
  return true;
}

void Machine::rebuild_mode_flags() {
  cpu_->set_reg(UC_ARM_REG_APSR_NZCV, cpu_->reg(UC_ARM_REG_APSR_NZCV));
}

void Machine::enter_exception(unsigned number, std::uint32_t return_address) {
  check_stack(false);  // before SP moves to the frame
  std::array<std::uint32_t, kEntryRegs.size()> regs{};
  cpu_->read_regs(kEntryRegs, regs);
  const std::uint32_t control = regs[kEntryControl];
  const std::uint32_t xpsr = regs[kEntryXpsr];
  const bool fpca = (control & kControlFpca) != 0;
  const bool thread = (xpsr & 0x1FFu) == 0;  // IPSR
  const bool on_psp = thread && (control & kControlSpsel) != 0;
  const std::uint32_t sp = regs[kEntrySp];
  const bool force_align = fpca || (scs_->ccr() & kCcrStkalign) != 0;
  const std::uint32_t size = fpca ? kExtendedFrame : kBasicFrame;
  const bool pad = force_align && (sp & 4u) != 0;
  const std::uint32_t frame = (sp - size) & (force_align ? ~7u : ~3u);

  std::array<std::uint32_t, kExtendedFrame / 4> words{};
  for (std::size_t i = 0; i < kFrameRegs.size(); ++i) {
    words[i] = regs[i];
  }
  words[6] = return_address & ~1u;
  words[7] = (xpsr & ~kXpsrAlignPad) | (pad ? kXpsrAlignPad : 0u);
  if (fpca) {
    if (!fp_registers_) {
      std::array<std::uint64_t, kFpFrameRegs.size()> fp{};
      cpu_->read_regs_wide(kFpFrameRegs, fp);
      std::array<std::uint32_t, 17> known{};
      for (std::size_t i = 0; i < 8; ++i) {
        known[2 * i] = static_cast<std::uint32_t>(fp[i]);
        known[2 * i + 1] = static_cast<std::uint32_t>(fp[i] >> 32);
      }
      known[16] = static_cast<std::uint32_t>(fp[8]);
      fp_registers_ = known;
    }
    std::copy(fp_registers_->begin(), fp_registers_->end(), words.begin() + 8);
    words[25] = 0;
  }
  if (!kSram.contains(frame, size)) {
    scs_->record_fault(fault::kStkerr);
    lockup("stacking for " + std::string(ExceptionName(number)) + " at SP " + HexWord(sp) +
           " falls outside SRAM");
    return;
  }
  std::array<std::uint8_t, kExtendedFrame> bytes;
  StoreWords(std::span(words).first(size / 4), bytes.data());
  write_frame(frame, std::span<const std::uint8_t>(bytes.data(), size));
  stack_.frame(frame, return_address);

  std::uint32_t vector = 0;
  if (const std::uint8_t* entry = host_memory(scs_->vtor() + 4 * number, 4)) {
    vector = LoadWord(entry);
  } else {
    cpu_->read_u32(scs_->vtor() + 4 * number, vector);
  }
  std::uint32_t exc_return = 0xFFFFFFE1u;
  exc_return |= fpca ? 0u : 0x10u;
  exc_return |= thread ? 0x8u : 0u;
  exc_return |= on_psp ? 0x4u : 0u;

  // The mode switch in one call, in the order unicorn needs (see the top of this file). SP is
  // still the one read above. CONTROL is written only when it changes: the same value changes
  // nothing, and each write goes through the library's MSR code. The flags rewrite gives APSR
  // its value unchanged: the xPSR write keeps the flags.
  RegisterWrites writes;
  writes.add(UC_ARM_REG_SP, frame);
  const std::uint32_t handler_control = control & ~(kControlFpca | (thread ? kControlSpsel : 0u));
  if (handler_control != control) {
    writes.add(UC_ARM_REG_CONTROL, handler_control);
  }
  writes.add(UC_ARM_REG_XPSR, (xpsr & kXpsrFlagsAndGe) | kXpsrThumb | number);
  writes.add(UC_ARM_REG_LR, exc_return);
  writes.add(UC_ARM_REG_APSR_NZCV, xpsr & kApsrNzcv);
  writes.add(UC_ARM_REG_PC, vector | 1u);
  writes.commit(*cpu_);
  exceptions_.activate(number);
  entries_.push_back(Entry{number, frame, return_address & ~1u});
  note_change();
  prev_ = nullptr;
  pc_ = vector & ~1u;
  if (stop_at_exception_entry_) {
    stop_limit_ = std::min(stop_limit_, cycles_);  // a debugger's step ends at the vector
  }
  if ((vector & 1u) == 0) {
    // The handler would run in ARM state: an INVSTATE UsageFault on its first instruction.
    raise_fault(
        exc::kUsageFault, fault::kInvstate, 0, vector,
        "vector " + std::to_string(number) + " (" + HexWord(vector) + ") lacks the Thumb bit");
  }
}

void Machine::return_from_exception(std::uint32_t exc_return) {
  const bool use_psp = (exc_return & 0x4u) != 0;
  const std::array<int, 3> state_ids = {UC_ARM_REG_IPSR, use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP,
                                        UC_ARM_REG_CONTROL};
  std::array<std::uint32_t, 3> state{};
  cpu_->read_regs(state_ids, state);
  const unsigned number = state[kReturnIpsr] & 0x1FFu;
  const std::uint32_t kind = exc_return & 0xFu;
  const bool valid_pattern =
      (exc_return & 0xFFFFFFE0u) == 0xFFFFFFE0u && (kind == 0x1 || kind == 0x9 || kind == 0xD);
  const bool to_thread = (exc_return & 0x8u) != 0;
  if (number == 0 || !exceptions_.active(number) || !valid_pattern ||
      (to_thread && exceptions_.active_count() > 1 && (scs_->ccr() & kCcrNonbasethrdena) == 0)) {
    raise_fault(exc::kUsageFault, fault::kInvpc, 0, exc_return,
                "exception return with EXC_RETURN " + HexWord(exc_return) + " from " +
                    ExceptionName(number));
    return;
  }
  const bool extended = (exc_return & 0x10u) == 0;
  const std::uint32_t sp = state[kReturnSp];
  const std::uint32_t size = extended ? kExtendedFrame : kBasicFrame;
  if (!kSram.contains(sp, size)) {
    scs_->record_fault(fault::kUnstkerr);
    lockup("unstacking from " + std::string(ExceptionName(number)) + " at SP " + HexWord(sp) +
           " falls outside SRAM");
    return;
  }
  exceptions_.deactivate(number);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->number == number) {
      entries_.erase(std::next(it).base());
      break;
    }
  }
  std::array<std::uint8_t, kExtendedFrame> bytes;
  if (const std::uint8_t* host = host_memory(sp, size)) {
    std::copy_n(host, size, bytes.begin());
  } else {
    cpu_->read(sp, std::span<std::uint8_t>(bytes.data(), size));
  }
  std::array<std::uint32_t, kExtendedFrame / 4> words{};
  LoadWords(bytes.data(), std::span(words).first(size / 4));
  const std::uint32_t pc = words[6];
  const std::uint32_t xpsr = words[7];
  const bool force_align = extended || (scs_->ccr() & kCcrStkalign) != 0;
  const std::uint32_t new_sp = sp + size + ((force_align && (xpsr & kXpsrAlignPad) != 0) ? 4u : 0u);

  // Every register the return restores, in one call and the order unicorn needs (see the top
  // of this file); CONTROL only where it changes (as on entry); the flags rewrite gives APSR
  // the flags the stacked xPSR restored.
  RegisterWrites writes;
  for (std::size_t i = 0; i < kFrameRegs.size(); ++i) {
    writes.add(kFrameRegs[i], words[i]);
  }
  if (extended) {
    std::array<std::uint32_t, 17> stacked{};
    std::copy_n(words.begin() + 8, stacked.size(), stacked.begin());
    if (fp_registers_ != stacked) {  // else the registers hold the frame's values already
      for (std::size_t i = 0; i < 8; ++i) {
        writes.add(kFpFrameRegs[i], stacked[2 * i] | static_cast<std::uint64_t>(stacked[2 * i + 1])
                                                         << 32);
      }
      writes.add(UC_ARM_REG_FPSCR, stacked[16]);
      fp_registers_ = stacked;
    }
  }
  writes.add(UC_ARM_REG_XPSR, (xpsr & ~kXpsrAlignPad) | kXpsrThumb);
  writes.add(UC_ARM_REG_XPSR_NZCVQG, xpsr);
  const std::uint32_t handler_control = state[kReturnControl];
  std::uint32_t control = handler_control;
  if (to_thread) {
    control = (control & ~kControlSpsel) | (use_psp ? kControlSpsel : 0u);
    if (control != handler_control) {
      writes.add(UC_ARM_REG_CONTROL, control);
    }
  }
  writes.add(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, new_sp);
  const std::uint32_t returned_control =
      extended ? (control | kControlFpca) : (control & ~kControlFpca);
  if (returned_control != control) {
    writes.add(UC_ARM_REG_CONTROL, returned_control);
  }
  writes.add(UC_ARM_REG_APSR_NZCV, xpsr & kApsrNzcv);
  writes.add(UC_ARM_REG_PC, pc | 1u);
  writes.commit(*cpu_);
  note_change();
  prev_ = nullptr;
  pc_ = pc & ~1u;
  take_pending(pc);  // tail-chain into whatever became takeable
}

void Machine::raise_fault(unsigned number, std::uint32_t cfsr_bits, std::uint32_t hfsr_bits,
                          std::uint32_t return_address, const std::string& detail,
                          std::optional<std::uint32_t> address) {
  scs_->record_fault(cfsr_bits);
  if (address) {
    if (cfsr_bits & fault::kBfarvalid) {
      scs_->set_bfar(*address);
    }
    if (cfsr_bits & fault::kMmarvalid) {
      scs_->set_mmfar(*address);
    }
  }
  const int priority = execution_priority();
  unsigned target = number;
  if (number != exc::kHardFault &&
      (!exceptions_.fault_enabled(number) || exceptions_.group_priority(number) >= priority)) {
    target = exc::kHardFault;
    hfsr_bits |= fault::kHfsrForced;
  }
  FaultEvent event{number == exc::kBusFault     ? "bus"
                   : number == exc::kUsageFault ? "usage"
                   : number == exc::kMemManage  ? "memmanage"
                                                : "hard",
                   detail, return_address, address.value_or(0), target};
  if (target == exc::kHardFault) {
    scs_->record_hard_fault(hfsr_bits);
    if (priority <= -1) {
      event.taken = 0;
      if (on_fault) {
        on_fault(event);
      }
      lockup(detail + " while in " + ExceptionName(current_exception()));
      return;
    }
  }
  if (on_fault) {
    on_fault(event);
  }
  enter_exception(target, return_address);
}

void Machine::on_interrupt(std::uint32_t intno) {
  check_stack(true);  // the block ended at the instruction that raised this
  const std::uint32_t pc = cpu_->reg(UC_ARM_REG_PC);
  if (prev_ != nullptr) {
    if (prev_->ends_in_branch) {
      cycles_ += 1;  // the branch to EXC_RETURN (or the exception-raising branch) was taken
    }
    prev_ = nullptr;
  }
  current_ = nullptr;
  if (pending_fault_) {
    // A bus fault from an MMIO access earlier in this block comes first.
    const PendingFault fault = *pending_fault_;
    pending_fault_.reset();
    raise_fault(fault.number, fault.cfsr, fault.hfsr, pc, fault.detail,
                fault.has_address ? std::optional<std::uint32_t>(fault.address) : std::nullopt);
    return;
  }
  if (intno == 8 || (intno == 3 && pc >= 0xFFFFFF00u)) {
    return_from_exception(pc | 1u);
    return;
  }
  switch (intno) {
    case 2: {  // SVC: PC is already past the instruction
      if (exceptions_.group_priority(exc::kSvCall) < execution_priority()) {
        enter_exception(exc::kSvCall, pc);
      } else {
        raise_fault(exc::kHardFault, 0, fault::kHfsrForced, pc,
                    "SVC at " + HexWord(pc - 2) + " with SVCall unable to pre-empt");
      }
      return;
    }
    case 7:  // BKPT: PC is at the instruction
      if (options_.stop_on_breakpoint) {
        stop_emulation(StopReason::Breakpoint);
      } else {
        raise_fault(exc::kHardFault, 0, fault::kHfsrDebugevt, pc,
                    "BKPT at " + HexWord(pc) + " with no debugger attached");
      }
      return;
    case 3:
      raise_fault(exc::kMemManage, fault::kIaccviol, 0, pc,
                  "instruction fetch from execute-never address " + HexWord(pc));
      return;
    case 18:
      raise_fault(exc::kUsageFault, fault::kInvstate, 0, pc, "invalid state at " + HexWord(pc));
      return;
    default:
      raise_fault(exc::kUsageFault, fault::kUndefinstr, 0, pc,
                  "CPU exception " + std::to_string(intno) + " at " + HexWord(pc));
      return;
  }
}

FaultReport Machine::make_report(const std::string& reason) {
  FaultReport report;
  report.reason = reason;
  report.pc = cpu_->reg(UC_ARM_REG_PC) & ~1u;
  if (auto symbol = image_.function_at(report.pc)) {
    report.handler = symbol->name;
  }
  report.exception = current_exception();
  report.cfsr = scs_->cfsr();
  report.hfsr = scs_->hfsr();
  report.bfar = scs_->bfar();
  report.mmfar = scs_->mmfar();
  if (!entries_.empty()) {
    report.stacked_pc_valid = true;
    report.stacked_pc = entries_.back().return_address;
  }
  return report;
}

void Machine::park(unsigned exception) {
  (void)exception;
  report_ = make_report("parked");
  stop_emulation(StopReason::Parked);
}

void Machine::lockup(const std::string& why) {
  report_ = make_report("lockup: " + why);
  stop_emulation(StopReason::Lockup);
}

}  // namespace quorvel::sim
