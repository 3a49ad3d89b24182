// The run loop's side of hookless delay loops (core/hookless_loops.h): which loop entries may
// run so, and the passes a run made, counted as the per-block path counts them: two
// instructions and three cycles a pass (the taken branch before it included).
#include "core/machine.h"

namespace quorvel::sim {

// Runs that would skip the loop, stop inside it, step it or look at its passes are ruled out
// by the other attention reasons (mark_attention); these rule out the rest.
bool Machine::may_run_hookless(const BlockInfo& block) const {
  return block.loop == LoopKind::CountDown && options_.hookless_loops && !options_.skip_loops &&
         !instruction_steps_ && hookless_.available();
}

// Asked where the loop is entered from elsewhere and after each boundary that took the slow
// path (an event, a stop): the passes to go and the next attention only fall in between.
void Machine::begin_hookless(const BlockInfo& block) {
  if (probing_ || !hookless_.begin(block, block_start_, attention_)) {
    return;
  }
  hookless_attention_ = attention_;
  attention_ = 0;  // the next hooked block takes the slow way, where the run ends
}

void Machine::count_hookless(const HooklessLoops::Ran& ran) {
  const BlockInfo& loop = *ran.loop;
  if (ran.passes > 0) {
    const Cycles per_pass =
        loop.instructions * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
    instructions_ += ran.passes * loop.instructions;
    cycles_ += ran.passes * per_pass;
    block_start_ = cycles_ - loop.instructions * cycle_model::kPerInstruction;
  }
  current_ = &loop;
  prev_ = &loop;  // its branch is settled at the next block entered
  attention_ = deferred_stop_ ? 0 : hookless_attention_;
}

bool Machine::end_hookless(std::uint32_t address) {
  const HooklessLoops::Ran ran = hookless_.finish(address);
  count_hookless(ran);
  if (ran.back_to_loop) {
    current_ = nullptr;
    attention_ = 0;  // the loop's next entry decides again (a run cut at kMaxPasses included)
    return false;
  }
  return true;
}

// Unicorn stopped inside the run: at a boundary of the loop, whose branch into it is settled
// here, as at any stop at a boundary, so that the next entry decides again.
void Machine::end_hookless_at_stop() {
  const HooklessLoops::Ran ran = hookless_.finish(pc_);
  count_hookless(ran);
  pc_ = cpu_->reg(UC_ARM_REG_PC);
  if (pc_ != ran.loop->not_taken_at) {
    cycles_ += cycle_model::kPerTakenBranch;
  }
  current_ = nullptr;
  prev_ = nullptr;
  emu_stopped_ = true;
}

}  // namespace quorvel::sim
