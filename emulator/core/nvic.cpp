// Priority rules of ARMv7-M B1.5.4 and the level-sensitive interrupt behaviour of B3.4.1.
#include "core/nvic.h"

#include <bit>

namespace quorvel::sim {

const char* ExceptionName(unsigned number) {
  switch (number) {
    case 0:
      return "Thread";
    case exc::kReset:
      return "Reset";
    case exc::kNmi:
      return "NMI";
    case exc::kHardFault:
      return "HardFault";
    case exc::kMemManage:
      return "MemManage";
    case exc::kBusFault:
      return "BusFault";
    case exc::kUsageFault:
      return "UsageFault";
    case exc::kSvCall:
      return "SVCall";
    case exc::kDebugMonitor:
      return "DebugMonitor";
    case exc::kPendSv:
      return "PendSV";
    case exc::kSysTick:
      return "SysTick";
    default:
      return number >= exc::kFirstIrq ? "IRQ" : "reserved";
  }
}

ExceptionState::ExceptionState() = default;

void ExceptionState::set_pending(unsigned number) {
  // Number 0 is thread mode and can never be pending, which lets highest_pending return 0 for
  // none.
  if (number > 0 && number < kCount) {
    mark_pending(number, true);
  }
}

void ExceptionState::clear_pending(unsigned number) {
  if (number == 0 || number >= kCount) {
    return;
  }
  // A level-sensitive line that is still asserted keeps the interrupt pending.
  const bool held = number >= exc::kFirstIrq && line_[number - exc::kFirstIrq] && !active_[number];
  mark_pending(number, held);
}

void ExceptionState::set_irq_line(unsigned irq, bool asserted) {
  if (irq >= kIrqCount) {
    return;
  }
  // Must be worked out before line_ is overwritten, or no edge would ever be seen.
  const bool rising = asserted && !line_[irq];
  line_[irq] = asserted;
  // While the handler runs, only a new assertion pends it again (B3.4.1).
  if (rising || (asserted && !active_[exc::kFirstIrq + irq])) {
    mark_pending(exc::kFirstIrq + irq, true);
  }
}

void ExceptionState::set_priority_byte(unsigned number, std::uint8_t value) {
  // Bytes of Reset, NMI and HardFault stay 0; their priorities come from group_priority.
  if (number > exc::kHardFault && number < kCount) {
    priority_[number] = static_cast<std::uint8_t>(value & kPriorityMask);
  }
}

void ExceptionState::set_fault_enabled(unsigned number, bool enabled) {
  if (number >= exc::kMemManage && number <= exc::kUsageFault) {
    fault_enabled_[number - exc::kMemManage] = enabled;
  }
}

bool ExceptionState::fault_enabled(unsigned number) const {
  return number >= exc::kMemManage && number <= exc::kUsageFault &&
         fault_enabled_[number - exc::kMemManage];
}

int ExceptionState::group_priority(unsigned number) const {
  switch (number) {
    case exc::kReset:
      return -3;
    case exc::kNmi:
      return -2;
    case exc::kHardFault:
      return -1;
    default:
      break;
  }
  // With prigroup_ 5 the mask is 0xC0, so bytes 0x80 and 0xA0 share group 0x80 and cannot pre-empt
  // each other. Values 0 to 4 keep all three implemented bits, and 7 gives a mask of 0, putting
  // every configurable exception in group 0.
  const unsigned group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
  return static_cast<int>(priority_[number] & group_mask);
}

int ExceptionState::active_priority() const {
  int priority = kThreadPriority;
  if (active_count_ == 0) {
    return priority;
  }
  // Takes the minimum over all active exceptions, since a nested handler need not be the only one
  // that counts.
  for (unsigned n = 1; n < kCount; ++n) {
    if (active_[n] && group_priority(n) < priority) {
      priority = group_priority(n);
    }
  }
  return priority;
}

int ExceptionState::execution_priority(bool primask, bool faultmask, std::uint8_t basepri) const {
  int priority = active_priority();
  const unsigned group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
  const std::uint8_t base = static_cast<std::uint8_t>(basepri & kPriorityMask);
  // A base of 0 means no masking and is tested before grouping: 0x20 with prigroup_ 5 is nonzero,
  // yet its group is 0, so it raises the priority to 0.
  if (base != 0 && static_cast<int>(base & group_mask) < priority) {
    priority = static_cast<int>(base & group_mask);
  }
  // PRIMASK and then FAULTMASK only ever lower the number, so an active NMI stays at -2 under
  // both.
  if (primask && priority > 0) {
    priority = 0;
  }
  if (faultmask && priority > -1) {
    priority = -1;
  }
  return priority;
}

bool ExceptionState::is_enabled(unsigned number) const {
  if (number >= exc::kFirstIrq) {
    return enabled_[number - exc::kFirstIrq];
  }
  if (number >= exc::kMemManage && number <= exc::kUsageFault) {
    return fault_enabled(number);
  }
  return true;
}

// Scans the set bits of pending_bits_ in ascending number and keeps the best enabled one. The
// result is not compared with the execution priority here; a caller deciding whether to pre-empt
// needs that as well.
unsigned ExceptionState::highest_pending() const {
  if (pending_count_ == 0) {
    return 0;
  }
  unsigned best = 0;
  int best_group = 0;
  int best_full = 0;
  for (unsigned word = 0; word < pending_bits_.size(); ++word) {
    // bits & (bits - 1) drops the lowest set bit, so each pending exception is visited once; bit 3
    // of word 1 is number 67.
    for (std::uint64_t bits = pending_bits_[word]; bits != 0; bits &= bits - 1) {
      const unsigned n = 64 * word + static_cast<unsigned>(std::countr_zero(bits));
      if (!is_enabled(n)) {
        continue;
      }
      const int group = group_priority(n);
      const int full = n <= exc::kHardFault ? group : static_cast<int>(priority_[n]);
      // Group decides first, then the full byte: with prigroup_ 5, 0x80 beats 0xA0 inside group
      // 0x80. Strict comparisons leave a full tie with the lower number, found earlier.
      if (best == 0 || group < best_group || (group == best_group && full < best_full)) {
        best = n;
        best_group = group;
        best_full = full;
      }
    }
  }
  return best;
}

unsigned ExceptionState::active_count() const { return active_count_; }

void ExceptionState::activate(unsigned number) {
  mark_pending(number, false);
  // The guard keeps active_count_ equal to the true entries of active_, on which the shortcut in
  // active_priority relies.
  if (!active_[number]) {
    active_[number] = true;
    ++active_count_;
  }
}

void ExceptionState::deactivate(unsigned number) {
  // Skipping an exception that is not active keeps the unsigned count from wrapping below 0.
  if (active_[number]) {
    active_[number] = false;
    --active_count_;
  }
  if (number >= exc::kFirstIrq && line_[number - exc::kFirstIrq]) {
    mark_pending(number, true);  // the line is still asserted: it pends again on return
  }
}

}  // namespace quorvel::sim
