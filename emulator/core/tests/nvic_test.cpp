// Priority and pending rules of the exception state, without a CPU.
#include "core/nvic.h"

#include <gtest/gtest.h>

#include "core/tests/case_name.h"

namespace quorvel::sim {
namespace {

// Drives ExceptionState directly, with each test building its own state and no interrupt carried
// over. Interrupt n is exception 16 + n, and a numerically lower priority is the more urgent.
// Enables, priorities and pending marks feed highest_pending(), while the active exceptions and
// the mask registers feed execution_priority(). Activating an exception takes it out of the
// pending set, and deactivating it looks at the interrupt line again.
TEST(ExceptionPriority, OnlyThreeBitsAreImplemented) {
  ExceptionState state;
  // 0xFF reads back as 0xE0 because only bits 7 to 5 are kept, so the usable priorities step by
  // 0x20.
  state.set_priority_byte(16 + 14, 0xFF);
  EXPECT_EQ(state.priority_byte(16 + 14), 0xE0);
  state.set_priority_byte(exc::kHardFault, 0x20);  // fixed: ignored
  EXPECT_EQ(state.group_priority(exc::kHardFault), -1);
}

TEST(ExceptionPriority, HighestPendingPrefersPriorityThenNumber) {
  ExceptionState state;
  state.set_irq_enabled(3, true);
  state.set_irq_enabled(5, true);
  state.set_pending(16 + 5);
  state.set_pending(16 + 3);
  // Both are still at the same initial priority, so 19 beats 21 although 21 was pended first.
  EXPECT_EQ(state.highest_pending(), 16u + 3);
  state.set_priority_byte(16 + 3, 0x40);
  EXPECT_EQ(state.highest_pending(), 16u + 5);
  state.set_pending(exc::kPendSv);
  // Must come before the next query: at an equal priority PendSV, number 14, would win the tie
  // against 21.
  state.set_priority_byte(exc::kPendSv, 0xE0);
  EXPECT_EQ(state.highest_pending(), 16u + 5);
}

// Pending exceptions in every word of the pending set, the best one in the last.
TEST(ExceptionPriority, HighestPendingSearchesTheWholeRange) {
  ExceptionState state;
  for (unsigned irq : {3u, 70u, 120u, 138u}) {
    state.set_irq_enabled(irq, true);
    state.set_priority_byte(16 + irq, 0x80);
    state.set_pending(16 + irq);
  }
  EXPECT_EQ(state.highest_pending(), 16u + 3);
  state.set_priority_byte(16 + 138, 0x20);
  EXPECT_EQ(state.highest_pending(), 16u + 138);
  state.clear_pending(16 + 138);
  state.set_priority_byte(16 + 70, 0x20);
  state.set_priority_byte(16 + 120, 0x20);
  EXPECT_EQ(state.highest_pending(), 16u + 70);  // equal priority: the lower number
  state.activate(16 + 70);
  // The choice takes no account of what is active: 136 has the same 0x20 as the running 86 and is
  // still returned. A caller has to compare priorities itself before preempting.
  EXPECT_EQ(state.highest_pending(), 16u + 120);
  EXPECT_EQ(state.active_count(), 1u);
  state.deactivate(16 + 70);
  EXPECT_EQ(state.active_count(), 0u);
  EXPECT_EQ(state.active_priority(), ExceptionState::kThreadPriority);
}

TEST(ExceptionPriority, DisabledIrqIsNeverChosen) {
  ExceptionState state;
  state.set_pending(16 + 7);
  // 0 means that nothing can be taken. The pending mark is kept while the interrupt is disabled,
  // so enabling it is enough to make it eligible.
  EXPECT_EQ(state.highest_pending(), 0u);
  state.set_irq_enabled(7, true);
  EXPECT_EQ(state.highest_pending(), 16u + 7);
}

struct MaskCase {
  const char* name;
  bool primask, faultmask;
  std::uint8_t basepri;
  int expected;
};

class ExecutionPriority : public ::testing::TestWithParam<MaskCase> {};

// Exception 16 is active at 0x60 and the result is the lowest value in force: BASEPRI 0x40 lowers
// it to 0x40, 0x80 leaves it at 0x60, PRIMASK gives 0 and FAULTMASK -1. A BASEPRI of 0 means no
// mask, not priority 0.
TEST_P(ExecutionPriority, FollowsTheMasks) {
  ExceptionState state;
  state.set_priority_byte(16, 0x60);
  state.activate(16);
  const MaskCase& c = GetParam();
  EXPECT_EQ(state.execution_priority(c.primask, c.faultmask, c.basepri), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, ExecutionPriority,
                         ::testing::Values(MaskCase{"ActiveOnly", false, false, 0, 0x60},
                                           MaskCase{"BasepriHigher", false, false, 0x40, 0x40},
                                           MaskCase{"BasepriLowerHasNoEffect", false, false, 0x80,
                                                    0x60},
                                           MaskCase{"Primask", true, false, 0, 0},
                                           MaskCase{"Faultmask", false, true, 0, -1}),
                         CaseName());

TEST(ExecutionPriority, PrigroupSplitsSubpriority) {
  ExceptionState state;
  state.set_prigroup(6);  // group = bit 7 only
  state.set_priority_byte(16, 0x20);
  state.set_priority_byte(17, 0x60);
  // 0x20 and 0x60 differ only in bits 6 and 5, which are subpriority here; bit 7 is clear in both,
  // so both groups are 0 and the active one runs at 0, not 0x20.
  EXPECT_EQ(state.group_priority(16), state.group_priority(17));
  state.activate(16);
  EXPECT_EQ(state.execution_priority(false, false, 0), 0);
}

TEST(LevelInterrupt, StaysPendingWhileAssertedAndRependsOnReturn) {
  ExceptionState state;
  state.set_irq_enabled(14, true);
  state.set_irq_line(14, true);
  EXPECT_TRUE(state.pending(30));
  state.activate(30);
  EXPECT_FALSE(state.pending(30));
  state.clear_pending(30);  // no effect while active... and still not pending
  EXPECT_FALSE(state.pending(30));
  state.deactivate(30);  // line still high: pending again
  EXPECT_TRUE(state.pending(30));
  state.activate(30);
  // The line drops before the return, so deactivation finds it low and does not pend the interrupt
  // again.
  state.set_irq_line(14, false);
  state.deactivate(30);
  EXPECT_FALSE(state.pending(30));
}

// The interrupt is never enabled here: a high line pends it regardless, and a clear takes hold
// only once the line is low.
TEST(LevelInterrupt, ClearPendingWhileAssertedHasNoEffect) {
  ExceptionState state;
  state.set_irq_line(2, true);
  state.clear_pending(18);
  EXPECT_TRUE(state.pending(18));
  state.set_irq_line(2, false);
  state.clear_pending(18);
  EXPECT_FALSE(state.pending(18));
}

TEST(LevelInterrupt, NewAssertionDuringHandlerPendsAgain) {
  ExceptionState state;
  state.set_irq_line(0, true);
  state.activate(16);
  state.set_irq_line(0, false);
  // A line that merely stayed high would pend again only on return; a fall and a new rise pend at
  // once, while the handler is still active.
  state.set_irq_line(0, true);
  EXPECT_TRUE(state.pending(16));
}

}  // namespace
}  // namespace quorvel::sim
