// Register behaviour of the System Control Space. Sub-word accesses are supported: priority
// registers per byte; W1C/W1S and set/clear registers with the written lanes only; plain
// registers by merging the written lanes into the current value.
#include "core/system_control_space.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <string>

#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

// Values that are not confirmed for this part live here, in one place.
constexpr std::uint32_t kCpuidValue = 0x410FC241u;      // Cortex-M4 r0p1
constexpr std::uint32_t kSystCalibValue = 0xC0000000u;  // NOREF | SKEW, TENMS unknown
constexpr std::uint32_t kSystReferenceHz = 4'000'000u;  // PIOSC / 4 when CLKSOURCE = 0
// The number of 32-line words, rounded up, less one: 139 lines, for example, would need 5 words
// and give 4.
constexpr std::uint32_t kIctrValue = (ExceptionState::kIrqCount + 31) / 32 - 1;

// These kinds only label the table, and read_word() uses WO to report a read. What a register
// really does on access is decided in read_word(), write() and write_word().
enum class RegAccess : std::uint8_t { RW, RO, WO, W1C, W1S };

// The registers this block answers for, for the diagnostics of accesses it does not serve.
struct ScsRegister {
  std::uint32_t offset;  // from 0xE000E000
  std::uint32_t count;   // consecutive words (arrays such as ISER0-4)
  const char* name;
  RegAccess access;
};

// A register added here also needs a case in read_word() or write_word() to do anything, because
// the table only supplies names and access kinds for messages. The array size must follow the
// number of entries.
constexpr std::array<ScsRegister, 41> kRegisters{{
    {scs::kIctr, 1, "ICTR", RegAccess::RO},
    {scs::kActlr, 1, "ACTLR", RegAccess::RW},
    {scs::kSystCsr, 1, "STCTRL", RegAccess::RW},
    {scs::kSystRvr, 1, "STRELOAD", RegAccess::RW},
    {scs::kSystCvr, 1, "STCURRENT", RegAccess::RW},
    {scs::kSystCalib, 1, "STCALIB", RegAccess::RO},
    {scs::kIser, 5, "ISER0-4", RegAccess::W1S},
    {scs::kIcer, 5, "ICER0-4", RegAccess::W1C},
    {scs::kIspr, 5, "ISPR0-4", RegAccess::W1S},
    {scs::kIcpr, 5, "ICPR0-4", RegAccess::W1C},
    {scs::kIabr, 5, "IABR0-4", RegAccess::RO},
    {scs::kIpr, 35, "IPR0-34", RegAccess::RW},
    {scs::kCpuid, 1, "CPUID", RegAccess::RO},
    {scs::kIcsr, 1, "ICSR", RegAccess::RW},
    {scs::kVtor, 1, "VTOR", RegAccess::RW},
    {scs::kAircr, 1, "AIRCR", RegAccess::RW},
    {scs::kScr, 1, "SCR", RegAccess::RW},
    {scs::kCcr, 1, "CCR", RegAccess::RW},
    {scs::kShpr1, 1, "SHPR1", RegAccess::RW},
    {scs::kShpr2, 1, "SHPR2", RegAccess::RW},
    {scs::kShpr3, 1, "SHPR3", RegAccess::RW},
    {scs::kShcsr, 1, "SHCSR", RegAccess::RW},
    {scs::kCfsr, 1, "CFSR", RegAccess::W1C},
    {scs::kHfsr, 1, "HFSR", RegAccess::W1C},
    {scs::kDfsr, 1, "DFSR", RegAccess::W1C},
    {scs::kMmfar, 1, "MMFAR", RegAccess::RW},
    {scs::kBfar, 1, "BFAR", RegAccess::RW},
    {scs::kAfsr, 1, "AFSR", RegAccess::W1C},
    {0xD40, 18, "ID registers (PFR, DFR, AFR, MMFR, ISAR; RAZ)", RegAccess::RO},
    {scs::kCpacr, 1, "CPACR", RegAccess::RW},
    {scs::kMpuType, 1, "MPUTYPE", RegAccess::RO},
    {scs::kMpuCtrl, 1, "MPUCTRL", RegAccess::RW},
    {scs::kMpuRnr, 1, "MPUNUMBER", RegAccess::RW},
    {scs::kMpuRbar, 1, "MPUBASE", RegAccess::RW},
    {scs::kMpuRasr, 1, "MPUATTR", RegAccess::RW},
    {scs::kStir, 1, "STIR", RegAccess::WO},
    {scs::kFpccr, 1, "FPCCR", RegAccess::RW},
    {scs::kFpcar, 1, "FPCAR", RegAccess::RW},
    {scs::kFpdscr, 1, "FPDSCR", RegAccess::RW},
    {scs::kMvfr0, 1, "MVFR0", RegAccess::RO},
    {scs::kMvfr1, 1, "MVFR1", RegAccess::RO},
}};

// Returns the entry whose run of words covers the offset, or null. An entry of 35 words at 0x400
// covers 0x400 up to but not including 0x48C. It is called only for accesses that nothing else has
// served, so a linear scan is enough.
const ScsRegister* FindRegister(std::uint32_t word_offset) {
  for (const ScsRegister& r : kRegisters) {
    if (word_offset >= r.offset && word_offset < r.offset + 4 * r.count) {
      return &r;
    }
  }
  return nullptr;
}

constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31, kIcsrPendSvSet = 1u << 28,
                        kIcsrPendSvClr = 1u << 27, kIcsrPendStSet = 1u << 26,
                        kIcsrPendStClr = 1u << 25, kIcsrIsrPending = 1u << 22,
                        kIcsrRetToBase = 1u << 11;
constexpr std::uint32_t kCsrEnable = 1u << 0, kCsrTickInt = 1u << 1, kCsrClkSource = 1u << 2,
                        kCsrCountFlag = 1u << 16;

}  // namespace

// Only stores the references, so all four objects must outlive this one. The registers start from
// their member initialisers, which hold the same values as reset() and must be changed together
// with it.
SystemControlSpace::SystemControlSpace(ExceptionState& exceptions, VirtualClock& clock,
                                       Diagnostics& diagnostics, ScsHost& host)
    : exceptions_(exceptions), clock_(clock), diagnostics_(diagnostics), host_(host) {}

// The scheduled zero event goes first, since it would otherwise fire after the reset and set
// COUNTFLAG. Enables, priorities and pending bits belong to ExceptionState and are not touched
// here. warned_mpu_ also stays, so the MPU message appears once in the life of the object.
void SystemControlSpace::reset() {
  clock_.cancel(systick_event_);
  systick_event_ = 0;
  actlr_ = 0;
  vtor_ = 0;
  scr_ = 0;
  ccr_ = 0x200;
  cfsr_ = hfsr_ = dfsr_ = 0;
  mmfar_ = bfar_ = afsr_ = 0;
  cpacr_ = 0;
  fpccr_ = 0xC0000000u;
  fpcar_ = fpdscr_ = 0;
  mpu_ctrl_ = mpu_rnr_ = 0;
  std::fill(std::begin(mpu_rbar_), std::end(mpu_rbar_), 0u);
  std::fill(std::begin(mpu_rasr_), std::end(mpu_rasr_), 0u);
  syst_csr_ = 0x4;
  syst_rvr_ = syst_cvr_ = 0;
  anchor_ = 0;
  anchor_value_ = 0;
}

// Each two-bit field grants access to all code when 3, to privileged code alone when 1, and to
// nobody when 0 or 2. Both coprocessor fields must agree: a CPACR of 0x00F00000 admits everyone,
// while 0x00500000 admits privileged code only.
bool SystemControlSpace::fpu_accessible(bool privileged) const {
  const std::uint32_t cp10 = (cpacr_ >> 20) & 3u;
  const std::uint32_t cp11 = (cpacr_ >> 22) & 3u;
  auto allows = [privileged](std::uint32_t code) { return code == 3 || (code == 1 && privileged); };
  return allows(cp10) && allows(cp11);
}

bool SystemControlSpace::read_has_side_effects(std::uint32_t offset) const {
  // Rounded down to the word, because a byte read of either register goes through the same
  // full-word read and has the same effect.
  const std::uint32_t word = offset & ~3u;
  return word == scs::kSystCsr || word == scs::kSystCvr;
}

// Narrow reads fetch the whole word and then cut out their lanes, so reading any byte of the
// SysTick CSR clears COUNTFLAG as well. A halfword read at 0xD2A returns bits 16 to 31 of CFSR.
std::uint32_t SystemControlSpace::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = read_word(offset & ~3u);
  const unsigned shift = (offset & 3u) * 8;
  if (size >= 4) {
    return word;
  }
  const std::uint32_t mask = size == 2 ? 0xFFFFu : 0xFFu;
  return (word >> shift) & mask;
}

// Moves a narrow value to its place in the word and passes on a mask of the lanes written. A byte
// of 0x02 at 0xD2A becomes value 0x00020000 with lanes 0x00FF0000, so only bit 17 of CFSR is
// cleared.
void SystemControlSpace::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const unsigned shift = (offset & 3u) * 8;
  const std::uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : (size == 2 ? 0xFFFFu : 0xFFu) << shift;
  const std::uint32_t word = offset & ~3u;
  if ((word >= scs::kIpr && word < scs::kIpr + 4 * 35) ||
      (word >= scs::kShpr1 && word <= scs::kShpr3)) {
    // Priorities are stored per exception, so each written lane is handed on as a byte of its own
    // and the other lanes keep their priority. The host is told once, after the last byte.
    for (unsigned b = 0; b < 4; ++b) {
      if ((lanes >> (8 * b)) & 0xFFu) {
        write_priority_byte(word + b, static_cast<std::uint8_t>((value << shift) >> (8 * b)));
      }
    }
    host_.exception_state_changed();
    return;
  }
  write_word(word, size >= 4 ? value : (value << shift) & lanes, lanes);
}

// Bytes past the last interrupt, and system handler numbers that have no settable priority, are
// dropped silently.
void SystemControlSpace::write_priority_byte(std::uint32_t offset, std::uint8_t value) {
  if (offset >= scs::kIpr && offset < scs::kIpr + ExceptionState::kIrqCount) {
    exceptions_.set_priority_byte(exc::kFirstIrq + (offset - scs::kIpr), value);
  } else if (offset >= scs::kShpr1 && offset < scs::kShpr3 + 4) {
    // The SHPR bytes run on from exception 4: the byte at 0xD23 is 11 past kShpr1 and so belongs
    // to exception 15, SysTick.
    const unsigned number = 4 + (offset - scs::kShpr1);
    if (number == exc::kMemManage || number == exc::kBusFault || number == exc::kUsageFault ||
        number == exc::kSvCall || number == exc::kDebugMonitor || number == exc::kPendSv ||
        number == exc::kSysTick) {
      exceptions_.set_priority_byte(number, value);
    }
  }
}

// Built afresh from the exception state on each read, so there is no stored copy to keep in step.
std::uint32_t SystemControlSpace::icsr() const {
  std::uint32_t value = host_.current_exception() & 0x1FFu;
  const unsigned pending = exceptions_.highest_pending();
  value |= (pending & 0x3Fu) << 12;  // VECTPENDING holds 6 bits on this core
  // Set with no active exception as well as with exactly one.
  if (exceptions_.active_count() <= 1) {
    value |= kIcsrRetToBase;
  }
  // One bit stands for all external interrupts, so the scan stops at the first pending one. System
  // exceptions do not count towards it.
  for (unsigned irq = 0; irq < ExceptionState::kIrqCount; ++irq) {
    if (exceptions_.pending(exc::kFirstIrq + irq)) {
      value |= kIcsrIsrPending;
      break;
    }
  }
  if (exceptions_.pending(exc::kNmi)) value |= kIcsrNmiPendSet;
  if (exceptions_.pending(exc::kPendSv)) value |= kIcsrPendSvSet;
  if (exceptions_.pending(exc::kSysTick)) value |= kIcsrPendStSet;
  return value;
}

// Assembled from ExceptionState in three runs: active bits from 0, pending bits from 12 and fault
// enables from 16. write_word() also uses it as the current value when only some lanes are
// written.
std::uint32_t SystemControlSpace::shcsr() const {
  std::uint32_t value = 0;
  const auto bit = [&](bool on, unsigned position) { value |= on ? 1u << position : 0u; };
  bit(exceptions_.active(exc::kMemManage), 0);
  bit(exceptions_.active(exc::kBusFault), 1);
  bit(exceptions_.active(exc::kUsageFault), 3);
  bit(exceptions_.active(exc::kSvCall), 7);
  bit(exceptions_.active(exc::kDebugMonitor), 8);
  bit(exceptions_.active(exc::kPendSv), 10);
  bit(exceptions_.active(exc::kSysTick), 11);
  bit(exceptions_.pending(exc::kUsageFault), 12);
  bit(exceptions_.pending(exc::kMemManage), 13);
  bit(exceptions_.pending(exc::kBusFault), 14);
  bit(exceptions_.pending(exc::kSvCall), 15);
  bit(exceptions_.fault_enabled(exc::kMemManage), 16);
  bit(exceptions_.fault_enabled(exc::kBusFault), 17);
  bit(exceptions_.fault_enabled(exc::kUsageFault), 18);
  return value;
}

// Expects a word-aligned offset, as read() passes. The register arrays are matched by range first,
// then single registers by the switch, and what is left goes to the table for a message.
std::uint32_t SystemControlSpace::read_word(std::uint32_t offset) {
  if (offset >= scs::kIser && offset < scs::kIabr + 0x20) {
    // The banks lie 0x80 apart, so the low seven bits give the word within a bank and the rest
    // names the bank. Offset 0x104 is word 1 of ISER, which covers interrupts 32 to 63.
    const unsigned group = (offset & 0x7Fu) / 4;
    if (group >= 5) {
      diagnostics_.guest_error("SCS", "read of reserved NVIC offset " + HexWord(offset));
      return 0;
    }
    std::uint32_t value = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned irq = group * 32 + bit;
      if (irq >= ExceptionState::kIrqCount) {
        break;
      }
      const unsigned number = exc::kFirstIrq + irq;
      bool on = false;
      const std::uint32_t bank = offset & ~0x7Fu;
      // The set and clear registers of a pair are two views of one state and read back the same.
      if (bank == scs::kIser || bank == scs::kIcer) {
        on = exceptions_.irq_enabled(irq);
      } else if (bank == scs::kIspr || bank == scs::kIcpr) {
        on = exceptions_.pending(number);
      } else {
        on = exceptions_.active(number);
      }
      value |= on ? 1u << bit : 0u;
    }
    return value;
  }
  if (offset >= scs::kIpr && offset < scs::kIpr + 4 * 35) {
    std::uint32_t value = 0;
    for (unsigned b = 0; b < 4; ++b) {
      const unsigned irq = offset - scs::kIpr + b;
      if (irq < ExceptionState::kIrqCount) {
        value |= static_cast<std::uint32_t>(exceptions_.priority_byte(exc::kFirstIrq + irq))
                 << (8 * b);
      }
    }
    return value;
  }
  if (offset >= scs::kShpr1 && offset <= scs::kShpr3) {
    std::uint32_t value = 0;
    for (unsigned b = 0; b < 4; ++b) {
      value |= static_cast<std::uint32_t>(exceptions_.priority_byte(4 + (offset - scs::kShpr1) + b))
               << (8 * b);
    }
    return value;
  }
  switch (offset) {
    case scs::kIctr:
      return kIctrValue;
    case scs::kActlr:
      return actlr_;
    case scs::kSystCsr: {
      const std::uint32_t value = syst_csr_;
      syst_csr_ &= ~kCsrCountFlag;  // COUNTFLAG clears on read
      return value;
    }
    case scs::kSystRvr:
      return syst_rvr_;
    case scs::kSystCvr:
      return systick_value();
    case scs::kSystCalib:
      return kSystCalibValue;
    case scs::kCpuid:
      return kCpuidValue;
    case scs::kIcsr:
      return icsr();
    case scs::kVtor:
      return vtor_;
    case scs::kAircr:
      // The upper half reads back as 0xFA05, which differs from the 0x05FA key that a write must
      // carry. Writing back a value just read is therefore ignored unless the key is put in.
      return 0xFA050000u | (exceptions_.prigroup() << 8);
    case scs::kScr:
      return scr_;
    case scs::kCcr:
      return ccr_;
    case scs::kShcsr:
      return shcsr();
    case scs::kCfsr:
      return cfsr_;
    case scs::kHfsr:
      return hfsr_;
    case scs::kDfsr:
      return dfsr_;
    case scs::kMmfar:
      return mmfar_;
    case scs::kBfar:
      return bfar_;
    case scs::kAfsr:
      return afsr_;
    case scs::kCpacr:
      return cpacr_;
    case scs::kMpuType:
      // Bits 8 to 15 hold the number of regions, 8, which matches the size of mpu_rbar_ and
      // mpu_rasr_.
      return 0x800;
    case scs::kMpuCtrl:
      return mpu_ctrl_;
    case scs::kMpuRnr:
      return mpu_rnr_;
    case scs::kMpuRbar:
      // The low five bits are not returned as stored: the current region number replaces them and
      // bit 4 reads as zero. With region 3 selected, a stored 0x20000013 reads as 0x20000003.
      return (mpu_rbar_[mpu_rnr_ & 7u] & ~0x1Fu) | (mpu_rnr_ & 7u);
    case scs::kMpuRasr:
      return mpu_rasr_[mpu_rnr_ & 7u];
    case scs::kFpccr:
      return fpccr_;
    case scs::kFpcar:
      return fpcar_;
    case scs::kFpdscr:
      return fpdscr_;
    case scs::kMvfr0:
      return 0x10110021u;
    case scs::kMvfr1:
      return 0x11000011u;
    default:
      break;
  }
  // Read-only registers without a case, such as the ID registers, read as zero without a message.
  // Write-only and unknown offsets also give zero but are reported.
  const ScsRegister* known = FindRegister(offset);
  if (known == nullptr || known->access == RegAccess::WO) {
    diagnostics_.guest_error("SCS", "read of " +
                                        std::string(known ? known->name : "unknown offset") +
                                        " at " + HexWord(scs::kBase + offset) + " reads as zero");
  }
  return 0;
}

// The value arrives already shifted and is zero outside the written lanes. Registers that act on
// ones can therefore use it directly, while plain registers must go through merge() to keep their
// other bytes.
void SystemControlSpace::write_word(std::uint32_t offset, std::uint32_t value,
                                    std::uint32_t lanes) {
  // With a current value of 0x11223344, lanes 0x0000FF00 and value 0x0000AA00, the result is
  // 0x1122AA44.
  const auto merge = [&](std::uint32_t current) { return (current & ~lanes) | (value & lanes); };
  // The range stops before IABR, so a write there falls through to the read-only message at the
  // end.
  if (offset >= scs::kIser && offset < scs::kIabr) {
    const unsigned group = (offset & 0x7Fu) / 4;
    const std::uint32_t bank = offset & ~0x7Fu;
    if (group >= 5) {
      diagnostics_.guest_error("SCS", "write to reserved NVIC offset " + HexWord(offset));
      return;
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned irq = group * 32 + bit;
      // A zero bit changes nothing in the set banks or in the clear banks, and bits past the last
      // interrupt are ignored.
      if (((value >> bit) & 1u) == 0 || irq >= ExceptionState::kIrqCount) {
        continue;
      }
      if (bank == scs::kIser) {
        exceptions_.set_irq_enabled(irq, true);
      } else if (bank == scs::kIcer) {
        exceptions_.set_irq_enabled(irq, false);
      } else if (bank == scs::kIspr) {
        exceptions_.set_pending(exc::kFirstIrq + irq);
      } else {
        exceptions_.clear_pending(exc::kFirstIrq + irq);
      }
    }
    host_.exception_state_changed();
    return;
  }
  switch (offset) {
    case scs::kActlr:
      actlr_ = merge(actlr_) & 0x307u;
      return;
    case scs::kSystCsr: {
      const bool was_enabled = syst_csr_ & kCsrEnable;
      // Must be taken before syst_csr_ changes, because systick_value() depends on the old enable
      // and clock source bits.
      const std::uint32_t current = systick_value();
      // COUNTFLAG is carried over from the old value, so a write to this register can neither set
      // nor clear it.
      syst_csr_ = (syst_csr_ & kCsrCountFlag) | (merge(syst_csr_) & 7u);
      if ((syst_csr_ & kCsrEnable) != 0) {
        // A running counter goes on from its present count, now at the rate of the new clock
        // source. One that was stopped starts from the count held in syst_cvr_.
        systick_restart(was_enabled ? current : syst_cvr_);
      } else {
        // While the counter is disabled systick_value() returns syst_cvr_, so the count is frozen
        // there. While it runs, syst_cvr_ is not kept up to date.
        syst_cvr_ = current;
        clock_.cancel(systick_event_);
        systick_event_ = 0;
      }
      return;
    }
    case scs::kSystRvr:
      // The reload value has 24 bits, so a period is at most 0x1000000 ticks.
      syst_rvr_ = merge(syst_rvr_) & 0x00FFFFFFu;
      if ((syst_csr_ & kCsrEnable) != 0) {
        systick_restart(systick_value());
      }
      return;
    case scs::kSystCvr:
      syst_cvr_ = 0;  // any write clears the counter and COUNTFLAG
      syst_csr_ &= ~kCsrCountFlag;
      if ((syst_csr_ & kCsrEnable) != 0) {
        // Starting from zero sets off no event at once: the next one is due RELOAD+1 ticks from
        // now, or not at all if the reload value is zero.
        systick_restart(0);
      }
      return;
    case scs::kIcsr:
      if (value & kIcsrNmiPendSet) exceptions_.set_pending(exc::kNmi);
      // When the set and clear bits are written together, set wins. The same holds for SysTick
      // below, and NMI has no clear bit.
      if (value & kIcsrPendSvSet) {
        exceptions_.set_pending(exc::kPendSv);
      } else if (value & kIcsrPendSvClr) {
        exceptions_.clear_pending(exc::kPendSv);
      }
      if (value & kIcsrPendStSet) {
        exceptions_.set_pending(exc::kSysTick);
      } else if (value & kIcsrPendStClr) {
        exceptions_.clear_pending(exc::kSysTick);
      }
      host_.exception_state_changed();
      return;
    case scs::kVtor:
      // The table address is kept to a multiple of 128: 0x200001C4 is stored as 0x20000180.
      vtor_ = merge(vtor_) & 0xFFFFFF80u;
      return;
    case scs::kAircr:
      // Both upper byte lanes must be written and hold the key, so a single byte or the lower
      // halfword alone changes nothing. A write of 0x05FA0304 sets the priority grouping to 3 and
      // then asks for a reset.
      if ((lanes & 0xFFFF0000u) != 0xFFFF0000u || (value >> 16) != 0x05FAu) {
        diagnostics_.warning("SCS", "AIRCR written without the 0x05FA key; ignored");
        return;
      }
      exceptions_.set_prigroup((value >> 8) & 7u);
      host_.exception_state_changed();
      if (value & (1u << 2)) {
        host_.reset_requested();
      }
      return;
    case scs::kScr:
      scr_ = merge(scr_) & 0x16u;
      return;
    case scs::kCcr: {
      // Kept from before the merge so that the host is told only when one of the two trap bits
      // really changes.
      const std::uint32_t traps = ccr_ & 0x18u;
      ccr_ = merge(ccr_) & 0x31Bu;
      if ((ccr_ & 0x18u) != traps) {
        host_.trap_settings_changed();  // UNALIGN_TRP, DIV_0_TRP
      }
      return;
    }
    case scs::kShcsr: {
      // Merging into the value built by shcsr() keeps the enables in lanes that were not written.
      // Only bits 16 to 18 are taken from the result.
      const std::uint32_t v = merge(shcsr());
      exceptions_.set_fault_enabled(exc::kMemManage, v & (1u << 16));
      exceptions_.set_fault_enabled(exc::kBusFault, v & (1u << 17));
      exceptions_.set_fault_enabled(exc::kUsageFault, v & (1u << 18));
      host_.exception_state_changed();
      return;
    }
    // In this and the next three registers a one clears its bit. Lanes that were not written hold
    // zeros and so leave their bits alone.
    case scs::kCfsr:
      cfsr_ &= ~value;
      return;
    case scs::kHfsr:
      hfsr_ &= ~value;
      return;
    case scs::kDfsr:
      dfsr_ &= ~value;
      return;
    case scs::kAfsr:
      afsr_ &= ~value;
      return;
    case scs::kMmfar:
      mmfar_ = merge(mmfar_);
      return;
    case scs::kBfar:
      bfar_ = merge(bfar_);
      return;
    case scs::kCpacr:
      // Only the two fields that fpu_accessible() examines can be set.
      cpacr_ = merge(cpacr_) & 0x00F00000u;
      return;
    case scs::kMpuCtrl:
      mpu_ctrl_ = merge(mpu_ctrl_) & 7u;
      if ((mpu_ctrl_ & 1u) != 0 && !warned_mpu_) {
        warned_mpu_ = true;
        diagnostics_.guest_error("SCS", "MPU enabled; memory protection is not modelled");
      }
      return;
    case scs::kMpuRnr:
      mpu_rnr_ = merge(mpu_rnr_) & 7u;
      return;
    case scs::kMpuRbar:
      // Bit 4 selects the region before the store, so the address goes to the region named in the
      // same write. Writing 0x20000013 selects region 3 and fills its entry, and later RASR
      // accesses then use region 3 too.
      if (value & 0x10u) {
        mpu_rnr_ = value & 7u;
      }
      mpu_rbar_[mpu_rnr_ & 7u] = merge(mpu_rbar_[mpu_rnr_ & 7u]);
      return;
    case scs::kMpuRasr:
      mpu_rasr_[mpu_rnr_ & 7u] = merge(mpu_rasr_[mpu_rnr_ & 7u]);
      return;
    case scs::kStir:
      // The low nine bits are an interrupt number, not an exception number, hence the offset added
      // below. Numbers out of range are ignored without a message.
      if ((value & 0x1FFu) < ExceptionState::kIrqCount) {
        exceptions_.set_pending(exc::kFirstIrq + (value & 0x1FFu));
        host_.exception_state_changed();
      }
      return;
    case scs::kFpccr:
      fpccr_ = merge(fpccr_) & 0xC000017Bu;
      return;
    case scs::kFpcar:
      fpcar_ = merge(fpcar_) & ~7u;
      return;
    case scs::kFpdscr:
      fpdscr_ = merge(fpdscr_) & 0x07C00000u;
      return;
    default:
      break;
  }
  // Table entries that get this far are the read-only ones, since the others have a case above or
  // are handled in write(). A writable register added to the table without a case would be
  // reported as read-only.
  const ScsRegister* known = FindRegister(offset);
  diagnostics_.guest_error(
      "SCS", std::string(known ? "write to read-only " : "write to unknown offset ") +
                 (known ? known->name : "") + " at " + HexWord(scs::kBase + offset) + " ignored");
}

// SysTick. The counter reaches 0 after `value` ticks, sets COUNTFLAG (and pends the SysTick
// exception when TICKINT), then reloads from STRELOAD on the next tick: a period of RELOAD+1.

Cycles SystemControlSpace::systick_period() const {
  if ((syst_csr_ & kCsrClkSource) != 0) {
    return 1;
  }
  // At 80 MHz this gives 20 cycles per tick. A clock slower than the reference would give 0, which
  // is raised to 1 because systick_value() divides by the result.
  const Cycles ratio = clock_.frequency() / kSystReferenceHz;
  return ratio == 0 ? 1 : ratio;
}

// Works the count out from the time since the anchor, so no work is needed per tick. With an
// anchor value of 5 and a reload value of 9, tick 3 gives 2, tick 5 gives 0, tick 6 gives 9 and
// tick 15 gives 0 again.
std::uint32_t SystemControlSpace::systick_value() const {
  if ((syst_csr_ & kCsrEnable) == 0) {
    return syst_cvr_;
  }
  // The min() yields zero ticks if the anchor lies ahead of the clock.
  const Cycles ticks = (clock_.now() - std::min(clock_.now(), anchor_)) / systick_period();
  if (ticks <= anchor_value_) {
    return anchor_value_ - static_cast<std::uint32_t>(ticks);
  }
  if (syst_rvr_ == 0) {
    return 0;
  }
  const Cycles after_zero = ticks - anchor_value_;  // >= 1: reloaded at the first of these
  const Cycles period = static_cast<Cycles>(syst_rvr_) + 1;
  const Cycles phase = (after_zero - 1) % period;
  return syst_rvr_ - static_cast<std::uint32_t>(phase);
}

void SystemControlSpace::systick_restart(std::uint32_t value) {
  systick_restart_at(clock_.now(), value);
}

void SystemControlSpace::systick_restart_at(Cycles at, std::uint32_t value) {
  // Cancelling first keeps at most one zero event outstanding, however often the counter is
  // restarted.
  clock_.cancel(systick_event_);
  systick_event_ = 0;
  anchor_ = at;
  anchor_value_ = value;
  Cycles ticks = value;
  // A counter already at zero has a full period to go. With a reload value of 9 the next zero is
  // 10 ticks away, whereas a starting value of 5 reaches it in 5.
  if (value == 0) {
    if (syst_rvr_ == 0) {
      return;  // a zero reload value stops the counter
    }
    ticks = static_cast<Cycles>(syst_rvr_) + 1;
  }
  const Cycles due = anchor_ + ticks * systick_period();
  // The due time is captured so that systick_zero() can count the next period from it, whatever
  // the clock says when it runs.
  systick_event_ = clock_.schedule_at(due, [this, due] { systick_zero(due); });
}

// Runs when the core next looks at the clock, which can be some cycles after `due` while it is
// busy: the reload happened at `due`, and the next period counts from there.
void SystemControlSpace::systick_zero(Cycles due) {
  // This event has fired, so its id is dropped before the restart below, which would otherwise
  // cancel a spent one.
  systick_event_ = 0;
  // Set whether or not the interrupt is enabled, so guest code can poll for the end of a period.
  syst_csr_ |= kCsrCountFlag;
  if ((syst_csr_ & kCsrTickInt) != 0) {
    exceptions_.set_pending(exc::kSysTick);
    host_.exception_state_changed();
  }
  systick_restart_at(due, 0);
}

}  // namespace quorvel::sim
