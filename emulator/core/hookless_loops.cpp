// Hookless delay-loop runs: the hook range, the loop's translation, the counter and the flags.
#include "core/hookless_loops.h"

#include <algorithm>

#include "core/cycle_model.h"

namespace quorvel::sim {
namespace {

constexpr std::uint64_t kCounterWraps = std::uint64_t{1} << 32;
constexpr std::uint32_t kNzcvMask = 0xF0000000u;

// The flags of `subs rN, #1` whose result was `result`: N, Z, C (no borrow unless the operand
// was 0) and V (only 0x80000000 - 1 overflows), in APSR bits 31-28.
std::uint32_t FlagsAfterCountDown(std::uint32_t result) {
  const std::uint32_t operand = result + 1u;
  return (result & 0x80000000u) | (result == 0 ? 1u << 30 : 0u) | (operand != 0 ? 1u << 29 : 0u) |
         (operand == 0x80000000u ? 1u << 28 : 0u);
}

}  // namespace

void HooklessLoops::use_hook(uc_hook block_hook) {
  hook_ = block_hook;
  own_hooks_ = cpu_.hooks_added();
  // Writing the range it already has tells whether the record is understood.
  available_ = cpu_.set_hook_range(hook_, 1, 0);
}

int HooklessLoops::counter_register() const { return UC_ARM_REG_R0 + loop_->loop_register; }

bool HooklessLoops::begin(const BlockInfo& loop, Cycles start, Cycles attention) {
  if (!available_ || loop_ != nullptr || loop.loop != LoopKind::CountDown || attention <= start ||
      cpu_.hooks_added() != own_hooks_) {
    return false;
  }
  const int reg = UC_ARM_REG_R0 + loop.loop_register;
  const std::uint32_t counter = cpu_.reg(reg);
  const std::uint64_t passes_left = counter == 0 ? kCounterWraps : counter;  // this one included
  const Cycles per_pass =
      loop.instructions * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
  // Pass k (from 1) starts at start + (k - 1) * per_pass; those before `attention` may run.
  const std::uint64_t fit = 1 + (attention - 1 - start) / per_pass;
  const std::uint64_t passes = std::min({passes_left, fit, kMaxPasses});
  if (passes - 1 < kMinPasses) {
    return false;
  }
  if (!cpu_.set_hook_range(hook_, static_cast<std::uint64_t>(loop.address) + 1, 0xFFFFFFFFu)) {
    available_ = false;
    return false;
  }
  // The counter the loop ends at after `passes` passes: 0, so that it leaves on its own.
  written_ = passes == passes_left ? counter : static_cast<std::uint32_t>(passes);
  if (written_ != counter) {
    cpu_.set_reg(reg, written_);
  }
  counter_ = counter;
  loop_ = &loop;
  // The translation made with the hook goes; the next one, made without, chains to itself.
  uc_ctl_remove_cache(cpu_.engine(), loop.address, loop.address + loop.size);
  return true;
}

HooklessLoops::Ran HooklessLoops::finish(std::uint32_t pc) {
  const BlockInfo& loop = *loop_;
  const int reg = counter_register();
  const std::uint32_t passes_done = written_ - cpu_.reg(reg);
  cpu_.set_hook_range(hook_, 1, 0);
  uc_ctl_remove_cache(cpu_.engine(), loop.address, loop.address + loop.size);
  loop_ = nullptr;
  bool back_to_loop = false;
  if (written_ != counter_) {
    // Cut short: the counter and flags the executed passes leave, and the core at the loop.
    const std::uint32_t counter = counter_ - passes_done;
    cpu_.set_reg(reg, counter);
    const std::uint32_t apsr = cpu_.reg(UC_ARM_REG_APSR_NZCV);
    cpu_.set_reg(UC_ARM_REG_APSR_NZCV, (apsr & ~kNzcvMask) | FlagsAfterCountDown(counter));
    if (pc != loop.address) {
      cpu_.set_reg(UC_ARM_REG_PC, loop.address | 1u);
      back_to_loop = true;
    }
  }
  const std::uint64_t passes = passes_done == 0 ? 0 : passes_done - 1u;
  passes_run_ += passes;
  return {&loop, passes, back_to_loop};
}

}  // namespace quorvel::sim
