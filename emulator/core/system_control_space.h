// The Cortex-M4 System Control Space at 0xE000E000-0xE000EFFF: NVIC, SCB, SysTick, CPACR and
// the FP context registers. A table of names and access kinds serves the diagnostics; reset
// values live once, in the member initialisers below. Not modelled: the MPU (registers are
// stored, protection is not enforced), the debug registers (DHCSR...; RAZ/WI with a guest
// error), lazy FP state preservation (FPCAR is stored only), SLEEPONEXIT/SLEEPDEEP (stored), and
// the CPUID feature registers (RAZ).
#ifndef QUORVEL_EMULATOR_CORE_SYSTEM_CONTROL_SPACE_H
#define QUORVEL_EMULATOR_CORE_SYSTEM_CONTROL_SPACE_H

#include <cstdint>
#include <string_view>

#include "core/nvic.h"
#include "core/virtual_clock.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

// Offsets (from 0xE000E000) of the registers the core itself consults.
namespace scs {
inline constexpr std::uint32_t kBase = 0xE000E000u;
inline constexpr std::uint32_t kIctr = 0x004, kActlr = 0x008;
inline constexpr std::uint32_t kSystCsr = 0x010, kSystRvr = 0x014, kSystCvr = 0x018,
                               kSystCalib = 0x01C;
inline constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280,
                               kIabr = 0x300, kIpr = 0x400;
inline constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C,
                               kScr = 0xD10, kCcr = 0xD14, kShpr1 = 0xD18, kShpr2 = 0xD1C,
                               kShpr3 = 0xD20, kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C,
                               kDfsr = 0xD30, kMmfar = 0xD34, kBfar = 0xD38, kAfsr = 0xD3C,
                               kCpacr = 0xD88;
inline constexpr std::uint32_t kMpuType = 0xD90, kMpuCtrl = 0xD94, kMpuRnr = 0xD98,
                               kMpuRbar = 0xD9C, kMpuRasr = 0xDA0;
inline constexpr std::uint32_t kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C,
                               kMvfr0 = 0xF40, kMvfr1 = 0xF44;
}  // namespace scs

// Fault status bits (CFSR and HFSR).
namespace fault {
inline constexpr std::uint32_t kIaccviol = 1u << 0, kDaccviol = 1u << 1, kMmarvalid = 1u << 7;
inline constexpr std::uint32_t kIbuserr = 1u << 8, kPreciserr = 1u << 9, kImpreciserr = 1u << 10,
                               kUnstkerr = 1u << 11, kStkerr = 1u << 12, kBfarvalid = 1u << 15;
inline constexpr std::uint32_t kUndefinstr = 1u << 16, kInvstate = 1u << 17, kInvpc = 1u << 18,
                               kNocp = 1u << 19, kUnaligned = 1u << 24, kDivbyzero = 1u << 25;
inline constexpr std::uint32_t kHfsrVecttbl = 1u << 1, kHfsrForced = 1u << 30,
                               kHfsrDebugevt = 1u << 31;
}  // namespace fault

// What the SCS needs from the core around it.
class ScsHost {
 public:
  virtual ~ScsHost() = default;
  virtual unsigned current_exception() const = 0;  // IPSR
  virtual void exception_state_changed() = 0;      // re-evaluate pending exceptions
  virtual void reset_requested() = 0;              // AIRCR.SYSRESETREQ
  virtual void trap_settings_changed() = 0;        // CCR.UNALIGN_TRP or DIV_0_TRP written
};

class SystemControlSpace final : public MmioDevice {
 public:
  SystemControlSpace(ExceptionState& exceptions, VirtualClock& clock, Diagnostics& diagnostics,
                     ScsHost& host);

  std::string_view name() const override { return "SCS"; }
  std::uint32_t base() const override { return scs::kBase; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return true; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  // SysTick's CSR (COUNTFLAG clears) and CVR (moves with time) are not repeatable reads.
  bool read_has_side_effects(std::uint32_t offset) const override;

  // Back to the reset state (a system reset): SysTick stopped, every register its reset value.
  void reset();

  // State the core consults and updates.
  std::uint32_t cpacr() const { return cpacr_; }
  bool fpu_accessible(bool privileged) const;
  std::uint32_t vtor() const { return vtor_; }
  std::uint32_t ccr() const { return ccr_; }
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t bfar() const { return bfar_; }
  std::uint32_t mmfar() const { return mmfar_; }
  std::uint32_t fpccr() const { return fpccr_; }
  // SysTick counts with its interrupt enabled (CSR.ENABLE and CSR.TICKINT).
  bool systick_interrupts() const { return (syst_csr_ & 3u) == 3u; }
  void record_fault(std::uint32_t cfsr_bits) { cfsr_ |= cfsr_bits; }
  void record_hard_fault(std::uint32_t hfsr_bits) { hfsr_ |= hfsr_bits; }
  void set_bfar(std::uint32_t address) { bfar_ = address; }
  void set_mmfar(std::uint32_t address) { mmfar_ = address; }

 private:
  std::uint32_t read_word(std::uint32_t offset);
  void write_word(std::uint32_t offset, std::uint32_t value, std::uint32_t byte_mask);
  void write_priority_byte(std::uint32_t offset, std::uint8_t value);
  std::uint32_t icsr() const;
  std::uint32_t shcsr() const;
  // SysTick
  Cycles systick_period() const;  // cycles per counter tick
  std::uint32_t systick_value() const;
  void systick_restart(std::uint32_t value);
  // Counts down from `value` as from cycle `at` (now, or the due time of the reload).
  void systick_restart_at(Cycles at, std::uint32_t value);
  void systick_zero(Cycles due);

  ExceptionState& exceptions_;
  VirtualClock& clock_;
  Diagnostics& diagnostics_;
  ScsHost& host_;

  std::uint32_t actlr_ = 0, vtor_ = 0, scr_ = 0, ccr_ = 0x200, cfsr_ = 0, hfsr_ = 0, dfsr_ = 0;
  std::uint32_t mmfar_ = 0, bfar_ = 0, afsr_ = 0, cpacr_ = 0;
  std::uint32_t fpccr_ = 0xC0000000u, fpcar_ = 0, fpdscr_ = 0;
  std::uint32_t mpu_ctrl_ = 0, mpu_rnr_ = 0;
  std::uint32_t mpu_rbar_[8] = {}, mpu_rasr_[8] = {};
  bool warned_mpu_ = false;
  // SysTick: while enabled the counter is `anchor_value_` at cycle `anchor_` and counts down.
  std::uint32_t syst_csr_ = 0x4, syst_rvr_ = 0, syst_cvr_ = 0;
  Cycles anchor_ = 0;
  std::uint32_t anchor_value_ = 0;
  Scheduler::EventId systick_event_ = 0;
};

}  // namespace quorvel::sim

#endif
