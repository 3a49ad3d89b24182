// The machine's side of the instruction traps (core/instruction_traps.h). A block holding a
// live site after its first instruction is run up to the site alone (unicorn ends the
// translation there and keeps it), so every live site starts a translated block; the boundary
// before it checks the registers the instruction will use and raises the fault instead of
// running it. After every MSR BASEPRI / BASEPRI_MAX the next boundary keeps BASEPRI to its
// implemented bits.
#include "core/machine.h"

namespace quorvel::sim {

void Machine::scan_traps(const BlockInfo& block) {
  std::vector<std::uint8_t> bytes(block.size);
  if (cpu_->read(block.address, bytes)) {
    traps_.scan(block, bytes);
  }
}

void Machine::trap_settings_changed() {
  blocks_.for_each([this](BlockInfo& block) { mark_attention(block); });
  attention_ = 0;
}

// At the boundary before `block`; true when the block must not run now.
bool Machine::attend_trap_site(const BlockInfo& block) {
  const std::uint32_t ccr = scs_->ccr();
  if (const auto cut = traps_.cut_before(block, ccr)) {
    trap_cut_at_ = *cut;  // the run loop runs the instructions before it alone
    emu_stopped_ = true;
    cpu_->stop();
    return true;
  }
  const TrapSite* site = traps_.live_site_at(block.address, ccr);
  if (site == nullptr) {
    return false;
  }
  if (!ConditionPasses(cpu_->reg(UC_ARM_REG_XPSR))) {
    return false;  // inside an IT block, condition failed: it does nothing
  }
  if (site->kind == TrapKind::BasepriWrite) {
    // MSR to a special register ends its translated block: the next boundary masks the value.
    basepri_write_ = BasepriWrite{cpu_->reg(UC_ARM_REG_BASEPRI) & 0xFFu, site->basepri_max};
    return false;
  }
  const auto trap = InstructionTraps::check(*site, ccr, [this](unsigned reg) {
    return cpu_->reg(reg == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + static_cast<int>(reg));
  });
  if (!trap) {
    return false;
  }
  raise_fault(exc::kUsageFault, trap->cfsr, 0, block.address, trap->detail);
  return true;
}

// Runs the block from pc_ up to the live site alone. The translation that held the site is
// dropped first; the shorter one made now stays, so this happens once per translation.
void Machine::run_trap_prefix() {
  const std::uint32_t cut = *trap_cut_at_;
  trap_cut_at_.reset();
  uc_ctl_remove_cache(cpu_->engine(), pc_, pc_ + 1);
  const uc_err err = cpu_->start(pc_, cut);
  pc_ = cpu_->reg(UC_ARM_REG_PC);
  settle_basepri();
  if (stop_reason_ != StopReason::None) {
    return;
  }
  if (err != UC_ERR_OK) {
    handle_start_error(err);
  }
}

void Machine::settle_basepri() {
  if (!basepri_write_) {
    return;
  }
  const BasepriWrite write = *basepri_write_;
  basepri_write_.reset();
  const std::uint32_t stored = cpu_->reg(UC_ARM_REG_BASEPRI) & 0xFFu;
  std::uint32_t value = stored & ExceptionState::kPriorityMask;
  if (write.max && stored != write.before && value == 0) {
    // BASEPRI_MAX compares the implemented bits: a value that masks to 0 changes nothing.
    value = write.before;
  }
  if (value != stored) {
    cpu_->set_reg(UC_ARM_REG_BASEPRI, value);
  }
}

}  // namespace quorvel::sim
