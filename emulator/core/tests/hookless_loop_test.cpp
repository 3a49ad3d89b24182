// Delay loops run inside unicorn without the block hook (--no-skip): every count, stop, flag
// and exception frame equals the per-block path's, whatever cuts the loop (a run limit, an
// event, SysTick); what rules the hookless run out; and the unicorn behaviour it rests on (a
// hook's range, moved in place, decides whether a block translated afterwards calls back).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr Cycles kLimit = 100'000'000;
constexpr std::uint32_t kResultWords = 2 + 2 * 64;  // delay_systick's tick count and records

MachineOptions NoSkip(bool hookless) {
  MachineOptions options = TestBoard::Options(false);
  options.hookless_loops = hookless;
  return options;
}

// What a run leaves that the guest or the user can see.
struct Outcome {
  StopReason stop;
  std::uint64_t instructions;
  Cycles cycles;
  std::uint32_t pc, r0, flags;
  std::vector<std::uint32_t> results;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << StopReasonName(o.stop) << " instructions " << o.instructions << " cycles " << o.cycles
       << " pc " << std::hex << o.pc << " r0 " << o.r0 << " flags " << o.flags << std::dec;
}

Outcome Look(TestBoard& board, StopReason stop) {
  Outcome outcome{stop,
                  board.machine.instructions(),
                  board.machine.cycles(),
                  board.machine.cpu().reg(UC_ARM_REG_PC),
                  board.machine.cpu().reg(UC_ARM_REG_R0),
                  board.machine.cpu().reg(UC_ARM_REG_APSR_NZCV),
                  {}};
  for (std::uint32_t i = 0; i < kResultWords; ++i) {
    outcome.results.push_back(board.peek(0x20000100 + 4 * i));
  }
  return outcome;
}

// Both paths side by side on one image and its configuration words.
struct Pair {
  Pair(const char* image, std::uint32_t config, std::uint32_t arg)
      : hookless(image, NoSkip(true)), per_block(image, NoSkip(false)) {
    for (TestBoard* board : {&hookless, &per_block}) {
      board->poke(0x20000000, config);
      board->poke(0x20000004, arg);
      board->machine.reset();
    }
  }
  // Runs both to `limit`; returns the hookless one's outcome after checking they agree.
  Outcome run_until(Cycles limit) {
    Outcome fast = Look(hookless, hookless.machine.run_until(limit));
    const Outcome slow = Look(per_block, per_block.machine.run_until(limit));
    EXPECT_EQ(fast, slow);
    EXPECT_EQ(per_block.machine.hookless_passes(), 0u);
    return fast;
  }
  TestBoard hookless, per_block;
};

// ldr, ldr, bl, the loop, bx lr, bkpt; few passes are not worth a hookless run.
TEST(HooklessLoops, DelayLoopCountsEqualThePerBlockPath) {
  const auto min = static_cast<std::uint32_t>(HooklessLoops::kMinPasses);
  for (std::uint32_t count : {1u, 2u, 1000u, min, min + 1, 123'457u, 5'000'000u, 9'000'001u}) {
    SCOPED_TRACE(count);
    Pair pair("delay", 0, count);
    const Outcome end = pair.run_until(kLimit);
    EXPECT_EQ(end.stop, StopReason::Breakpoint);
    EXPECT_EQ(end.cycles, 3ull * count + 6);
    EXPECT_EQ(end.instructions, 2ull * count + 5);
    const std::uint64_t hookless = pair.hookless.machine.hookless_passes();
    if (count - 1 < min) {
      EXPECT_EQ(hookless, 0u);
    } else {
      // The first pass of each run goes through the hook: one run per kMaxPasses at most.
      const std::uint64_t runs =
          (count + HooklessLoops::kMaxPasses - 1) / HooklessLoops::kMaxPasses;
      EXPECT_EQ(hookless, count - runs);
    }
  }
}

// A run's limit inside the loop: the hookless run is cut before it, and the core stands where
// the per-block path stops, with the counter and flags the executed passes left.
TEST(HooklessLoops, RunLimitsCutTheLoopWhereThePerBlockPathStops) {
  for (Cycles slice : {Cycles{30'011}, Cycles{100'003}, Cycles{1'000'000}}) {
    SCOPED_TRACE(slice);
    Pair pair("delay", 0, 1'500'000);
    Cycles limit = 0;
    Outcome last{};
    do {
      limit += slice;
      last = pair.run_until(limit);
      if (last.stop == StopReason::TimeLimit) {
        EXPECT_EQ(last.pc, pair.hookless.symbol("Delay"));
      }
    } while (last.stop == StopReason::TimeLimit && !::testing::Test::HasFailure());
    EXPECT_EQ(last.stop, StopReason::Breakpoint);
    EXPECT_GT(pair.hookless.machine.hookless_passes(), 1'400'000u);
  }
}

// SysTick ends each hookless run at its tick: the exception is taken at the same cycle, with the
// counter and flags of the interrupted pass in its frame.
TEST(HooklessLoops, SysTickInterruptsTheLoopAtTheSameCyclesWithTheSameFrames) {
  for (std::uint32_t reload : {30'011u, 65'536u, 200'003u}) {
    SCOPED_TRACE(reload);
    Pair pair("delay_systick", reload, 3'000'000);
    const Outcome end = pair.run_until(kLimit);
    EXPECT_EQ(end.stop, StopReason::Breakpoint);
    EXPECT_GE(end.results[0], 9'000'000u / reload);  // ticks
    EXPECT_GT(pair.hookless.machine.hookless_passes(), 2'700'000u);
  }
}

// A stop requested by an event due inside the loop lands at the boundary after it, as on the
// per-block path, and the run then goes on to the same end.
TEST(HooklessLoops, StopRequestedByAnEventMidLoopLandsAtThePerBlockBoundary) {
  for (Cycles due : {Cycles{1'000'001}, Cycles{3'333'334}}) {
    SCOPED_TRACE(due);
    Pair pair("delay", 0, 2'000'000);
    for (TestBoard* board : {&pair.hookless, &pair.per_block}) {
      Machine& machine = board->machine;
      machine.clock().schedule_at(due, [&machine] { machine.request_stop(); });
    }
    const Outcome stopped = pair.run_until(kLimit);
    EXPECT_EQ(stopped.stop, StopReason::Requested);
    EXPECT_EQ(stopped.pc, pair.hookless.symbol("Delay"));
    EXPECT_NE(stopped.r0, 0u);
    EXPECT_GT(pair.hookless.machine.hookless_passes(), 0u);
    EXPECT_EQ(pair.run_until(kLimit).stop, StopReason::Breakpoint);
  }
}

// Whatever looks at the loop's passes rules the hookless run out: instruction steps, a hook of
// someone else's (even one that never fires), skipping (which skips the loop instead).
TEST(HooklessLoops, NotUsedWhereSomethingLooksAtThePasses) {
  enum class Watch { InstructionSteps, ForeignHook, Skipping };
  for (Watch watch : {Watch::InstructionSteps, Watch::ForeignHook, Watch::Skipping}) {
    SCOPED_TRACE(static_cast<int>(watch));
    MachineOptions options = NoSkip(true);
    options.skip_loops = watch == Watch::Skipping;
    TestBoard board("delay", options);
    board.poke(0x20000004, 100'000);
    auto nothing = +[](uc_engine*, std::uint64_t, std::uint32_t, void*) {};
    if (watch == Watch::ForeignHook) {
      board.machine.cpu().add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(nothing), nullptr, 0, 0);
    }
    if (watch == Watch::InstructionSteps) {
      board.machine.set_instruction_steps(true);
    }
    board.machine.reset();
    EXPECT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
    EXPECT_EQ(board.machine.cycles(), 3ull * 100'000 + 6);
    EXPECT_EQ(board.machine.instructions(), 2ull * 100'000 + 5);
    EXPECT_EQ(board.machine.hookless_passes(), 0u);
  }
}

// The unicorn behaviour the hookless run rests on: a block hook's range, moved in place, keeps
// the blocks already translated with the callback and decides for each block translated
// afterwards, here `subs r0, #1; bne` at 0x100 and `movs r1, #1` before `b .` at 0x104.
TEST(CpuHookRange, ARangeMovedInPlaceDecidesWhichBlocksTranslatedLaterCallBack) {
  Cpu cpu;
  cpu.map_ram(0, 0x1000, UC_PROT_READ | UC_PROT_EXEC);
  const std::array<std::uint8_t, 8> code = {0x01, 0x38, 0xFD, 0xD1, 0x01, 0x21, 0xFE, 0xE7};
  ASSERT_TRUE(cpu.write(0x100, code));
  std::uint32_t calls = 0;
  auto count = +[](uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    ++*static_cast<std::uint32_t*>(user);
  };
  const uc_hook hook = cpu.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(count), &calls);
  auto run = [&cpu, &calls](std::uint32_t rounds) {
    calls = 0;
    cpu.set_reg(UC_ARM_REG_R0, rounds);
    EXPECT_EQ(cpu.start(0x100, 0x106), UC_ERR_OK);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_R0), 0u);
    return calls;
  };
  EXPECT_EQ(run(1000), 1001u);  // every round, then the block after the loop
  ASSERT_TRUE(cpu.set_hook_range(hook, 0x101, 0xFFFFFFFFu));
  EXPECT_EQ(run(1000), 1001u) << "the loop's translation keeps its callback";
  uc_ctl_remove_cache(cpu.engine(), 0x100, 0x104);
  EXPECT_EQ(run(1000), 1u) << "translated again outside the range: no callback";
  ASSERT_TRUE(cpu.set_hook_range(hook, 1, 0));
  EXPECT_EQ(run(1000), 1u) << "until translated again";
  uc_ctl_remove_cache(cpu.engine(), 0x100, 0x104);
  EXPECT_EQ(run(1000), 1001u);
  EXPECT_FALSE(cpu.set_hook_range(hook + 8, 1, 0)) << "not a handle add_hook gave";
}

}  // namespace
}  // namespace quorvel::sim::test
