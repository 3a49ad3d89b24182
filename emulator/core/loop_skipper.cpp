// Busy-wait loop skipping and the polled-read capture.
#include "core/loop_skipper.h"

#include <algorithm>

#include "core/cycle_model.h"

namespace quorvel::sim {

std::optional<LoopSkipper::Advance> LoopSkipper::skip(const BlockInfo& block, Cycles now,
                                                      Cycles target, const BlockInfo* prev,
                                                      Cycles prev_start, bool events_ran,
                                                      std::optional<bool>* repeats) {
  if (target == kNever || target <= now) {
    return std::nullopt;
  }
  const Cycles gap = target - now;
  auto rounds_for = [gap](Cycles per_round) { return (gap + per_round - 1) / per_round; };
  switch (block.loop) {
    case LoopKind::SelfBranch: {
      const Cycles per_round =
          block.instructions * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
      const Cycles rounds = rounds_for(per_round);
      return Advance{rounds * block.instructions, rounds * per_round};
    }
    case LoopKind::CountDown: {
      const int reg = UC_ARM_REG_R0 + block.loop_register;
      const std::uint32_t counter = cpu_.reg(reg);
      const std::uint64_t remaining = counter == 0 ? (1ull << 32) : counter;
      if (remaining <= 1) {
        return std::nullopt;
      }
      const Cycles per_round = 2 * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
      const Cycles rounds = std::min<Cycles>(remaining - 1, rounds_for(per_round));
      cpu_.set_reg(reg, counter - static_cast<std::uint32_t>(rounds));
      return Advance{2 * rounds, rounds * per_round};
    }
    case LoopKind::Poll: {
      if (!poll_repeats(block, prev, prev_start, events_ran, repeats)) {
        return std::nullopt;
      }
      const Cycles per_round =
          block.instructions * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
      const Cycles rounds = rounds_for(per_round);
      return Advance{rounds * block.instructions, rounds * per_round};
    }
    case LoopKind::None:
      break;
  }
  return std::nullopt;
}

// A polling loop repeats identically when it has just gone round once with nothing that the
// CPU did in between, and its register reads, repeated now from the host side, give what that
// round read. Events that changed nothing it reads (an ADC conversion under a UART poll) so
// leave it skipped.
bool LoopSkipper::poll_repeats(const BlockInfo& block, const BlockInfo* prev, Cycles prev_start,
                               bool events_ran) const {
  if (prev != &block || changed_at_ > prev_start) {
    return false;
  }
  if (polled_block_ != &block || polled_start_ != prev_start) {
    return true;  // that round read no register
  }
  if (!polled_repeatable_) {
    return !events_ran;  // nothing can have changed since the round read
  }
  for (std::size_t i = 0; i < polled_count_; ++i) {
    const PolledRead& polled = polled_[i];
    if (!events_ran && polled.device->holds_until_event(polled.offset & ~3u)) {
      continue;  // nothing that could change it has happened since the round read it
    }
    if (!polled.device->clocked()) {
      return false;
    }
    const std::uint64_t reported = diagnostics_.count();
    const std::uint32_t value = polled.device->read(polled.offset, polled.size);
    if (value != polled.value || diagnostics_.count() != reported) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvel::sim
