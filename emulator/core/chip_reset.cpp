// System reset of the emulated chip (AIRCR.SYSRESETREQ, a watchdog's second time-out): devices
// first (through the board's hook), then the NVIC, the System Control Space and the core
// registers, as ARMv7-M B1.5.5 leaves them at reset. Runs only with unicorn stopped, between
// two uc_emu_start calls; SRAM, the decoded blocks and virtual time are kept.
#include <string>

#include "core/machine.h"

namespace quorvel::sim {

void Machine::reset_chip(ResetCause cause) {
  if (!pending_chip_reset_) {
    pending_chip_reset_ = cause;
  }
  attention_ = 0;
}

void Machine::perform_chip_reset(ResetCause cause) {
  pending_chip_reset_.reset();
  ++chip_resets_;
  if (on_chip_reset) {
    on_chip_reset(cause);  // system control goes back to its reset clock here
  }
  follow_clock_frequency();
  exceptions_ = ExceptionState{};
  scs_->reset();
  entries_.clear();
  pending_fault_.reset();
  nocp_at_.reset();
  step_from_.reset();
  basepri_write_.reset();
  trap_cut_at_.reset();
  prev_ = nullptr;
  current_ = nullptr;
  // Thread mode on the main stack, no masks, no FP context; LR reads as all ones.
  cpu_->set_reg(UC_ARM_REG_XPSR, 0x01000000u);
  cpu_->set_reg(UC_ARM_REG_CONTROL, 0);
  cpu_->set_reg(UC_ARM_REG_PRIMASK, 0);
  cpu_->set_reg(UC_ARM_REG_FAULTMASK, 0);
  cpu_->set_reg(UC_ARM_REG_BASEPRI, 0);
  cpu_->set_reg(UC_ARM_REG_PSP, 0);
  cpu_->set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  cpu_->set_reg(UC_ARM_REG_FPSCR, 0);
  fp_registers_.reset();
  rebuild_mode_flags();
  note_change();
  reset();
}

}  // namespace quorvel::sim
