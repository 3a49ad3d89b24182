// The machine's side of the instruction traps (core/instruction_traps.h): hooks installed per
// site when a block that needs them is about to run (the block is then translated again, with
// the hooks), the checks made just before a hooked instruction executes, and BASEPRI kept to
// its implemented bits after every MSR BASEPRI / BASEPRI_MAX.
#include <array>

#include "core/cycle_model.h"
#include "core/machine.h"

namespace quorvel::sim {
namespace {

void TrapSiteHook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  static_cast<Machine*>(user)->on_trap_site(static_cast<std::uint32_t>(address));
}

}  // namespace

void Machine::scan_traps(const BlockInfo& block) {
  std::vector<std::uint8_t> bytes(block.size);
  if (cpu_->read(block.address, bytes)) {
    traps_.scan(block, bytes);
  }
}

// Called at the block's boundary, before it runs: the block does not run now. The run loop
// drops its translation and starts it again, translated with the new hooks.
void Machine::hook_traps(const BlockInfo& block) {
  for (const std::uint32_t address : traps_.take_unhooked(block, scs_->ccr())) {
    cpu_->add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&TrapSiteHook), this, address, address);
    retranslate_.push_back(address);
  }
  retranslate_.push_back(block.address);
  blocks_.for_each([this](BlockInfo& b) { mark_attention(b); });
  emu_stopped_ = true;
  cpu_->stop();
}

void Machine::drop_retranslated() {
  for (const std::uint32_t address : retranslate_) {
    uc_ctl_remove_cache(cpu_->engine(), address, address + 1);
  }
  retranslate_.clear();
}

void Machine::trap_settings_changed() {
  blocks_.for_each([this](BlockInfo& block) { mark_attention(block); });
  attention_ = 0;
}

void Machine::on_trap_site(std::uint32_t address) {
  const TrapSite* site = traps_.site(address);
  if (site == nullptr) {
    return;
  }
  if (site->kind == TrapKind::BasepriWrite) {
    // MSR to a special register ends its translated block: the next boundary masks the value.
    basepri_write_ = BasepriWrite{cpu_->reg(UC_ARM_REG_BASEPRI) & 0xFFu, site->basepri_max};
    attention_ = 0;
    return;
  }
  if (pending_fault_) {
    return;  // an earlier access of this block faulted: that fault comes first
  }
  const auto trap = InstructionTraps::check(*site, scs_->ccr(), [this](unsigned reg) {
    return cpu_->reg(reg == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + static_cast<int>(reg));
  });
  if (!trap) {
    return;
  }
  // The faulting instruction and the rest of its block do not run: uncount them.
  if (current_ != nullptr && address >= current_->address && address < current_->fallthrough) {
    std::uint32_t index = 0;
    while (index < current_->instructions &&
           current_->address + current_->insn_offsets[index] < address) {
      ++index;
    }
    const std::uint32_t not_run = current_->instructions - index;
    instructions_ -= not_run;
    cycles_ -= Cycles{not_run} * cycle_model::kPerInstruction;
  }
  prev_ = nullptr;
  current_ = nullptr;
  raise_fault(exc::kUsageFault, trap->cfsr, 0, address, trap->detail);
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
