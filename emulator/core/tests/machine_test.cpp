// The machine running small test images: reset, counting and the cycle model, loop skipping
// equivalence, faults and their escalation, SVC/PendSV ordering, SysTick, WFI and parking.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr Cycles kLimit = 50'000'000;

TEST(MachineReset, LoadsStackPointerAndEntryFromVectorTable) {
  TestBoard board("delay");
  board.machine.reset();
  board.machine.stop_at(board.symbol("Reset_Handler"));
  EXPECT_EQ(board.machine.run_until(kLimit), StopReason::AddressReached);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_SP), 0x20008000u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_PC), board.symbol("Reset_Handler"));
  EXPECT_EQ(board.machine.instructions(), 0u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_IPSR), 0u);
}

struct DelayRun {
  std::uint64_t instructions;
  Cycles cycles;
};

DelayRun RunDelay(std::uint32_t count, bool skip) {
  TestBoard board("delay", TestBoard::Options(skip));
  board.poke(0x20000004, count);
  board.machine.reset();
  EXPECT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R0), 0u);
  return {board.machine.instructions(), board.machine.cycles()};
}

// ldr, ldr, bl (taken), n rounds of subs/bne (n-1 taken), bx lr (taken), bkpt.
TEST(CycleModel, DelayLoopTakesThreeCyclesPerCount) {
  for (std::uint32_t count : {1u, 2u, 7u, 1000u, 123457u}) {
    SCOPED_TRACE(count);
    const DelayRun run = RunDelay(count, true);
    EXPECT_EQ(run.cycles, 3ull * count + 6);
    EXPECT_EQ(run.instructions, 2ull * count + 5);
    const DelayRun twice = RunDelay(2 * count, true);
    EXPECT_EQ(twice.cycles - run.cycles, 3ull * count);
  }
}

TEST(CycleModel, SkippingTheDelayLoopChangesNoCount) {
  for (std::uint32_t count : {3u, 4096u, 99999u}) {
    SCOPED_TRACE(count);
    const DelayRun skipped = RunDelay(count, true);
    const DelayRun executed = RunDelay(count, false);
    EXPECT_EQ(skipped.cycles, executed.cycles);
    EXPECT_EQ(skipped.instructions, executed.instructions);
  }
}

TEST(CycleModel, ConditionFailedInstructionsInItBlocksAreCounted) {
  TestBoard board("itblock");
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.machine.instructions(), 73u);  // 2 + 10 * 7 + bkpt
  EXPECT_EQ(board.machine.cycles(), 73u + 9u);   // 9 taken loop branches
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R2), 5u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R3), 5u);
}

// Polling a register that changes at an event: skipped and executed runs end identically.
TEST(LoopSkipping, PollingLoopEndsAtTheSameCycleAsExecutingIt) {
  Cycles cycles[2] = {};
  std::uint64_t instructions[2] = {};
  std::size_t reads[2] = {};
  for (int skip = 0; skip < 2; ++skip) {
    TestBoard board("poll", TestBoard::Options(skip == 1));
    board.machine.clock().schedule_at(100'003, [&board] { board.device.status = 1; });
    board.machine.reset();
    ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
    EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R1), 1u);
    cycles[skip] = board.machine.cycles();
    instructions[skip] = board.machine.instructions();
    reads[skip] = board.device.accesses.size();
  }
  EXPECT_EQ(cycles[0], cycles[1]);
  EXPECT_EQ(instructions[0], instructions[1]);
  EXPECT_GT(cycles[0], 100'003u);
  EXPECT_LT(cycles[0], 100'003u + 12);
  EXPECT_LT(reads[1], 10u);  // skipped: a handful of real reads instead of ~25000
  EXPECT_GT(reads[0], 20'000u);
}

TEST(LoopSkipping, PollingASideEffectRegisterIsNeverSkipped) {
  // The same loop on the FIFO register, whose reads pop: every read must reach the device.
  Cycles cycles[2] = {};
  for (int skip = 0; skip < 2; ++skip) {
    TestBoard board("poll", TestBoard::Options(skip == 1));
    board.poke(0x20000000, 0x10);
    board.device.fifo_exit = 5000;
    board.machine.reset();
    ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
    EXPECT_EQ(board.device.fifo, 5000u);
    cycles[skip] = board.machine.cycles();
  }
  EXPECT_EQ(cycles[0], cycles[1]);
}

// The poll image on the word at TESTDEV + `config` (wrapping round to reach SRAM), with an
// event every 97 cycles up to 100'000 that touches only DATA, and `release` at 100'003.
struct PollRun {
  StopReason stop;
  Cycles cycles;
  std::uint64_t instructions;
  std::uint64_t executed;  // not skipped
  std::size_t reports;
};

PollRun RunPollWithEvents(bool skip, std::uint32_t config,
                          const std::function<void(TestBoard&)>& release) {
  TestBoard board("poll", TestBoard::Options(skip));
  board.poke(0x20000000, config);
  for (Cycles at = 1'000; at < 100'000; at += 97) {
    board.machine.clock().schedule_at(
        at, [&board, at] { board.device.data = static_cast<std::uint32_t>(at); });
  }
  board.machine.clock().schedule_at(100'003, [&board, &release] { release(board); });
  board.machine.reset();
  PollRun run{};
  run.stop = board.machine.run_until(kLimit);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R1), 1u);
  run.cycles = board.machine.cycles();
  run.instructions = board.machine.instructions();
  run.executed = run.instructions - board.machine.skipped_instructions();
  run.reports = board.diagnostics.messages.size();
  return run;
}

struct PollCase {
  const char* name;
  std::uint32_t config;
  std::function<void(TestBoard&)> release;
};

class PollAcrossEvents : public ::testing::TestWithParam<PollCase> {};

// Skipped or executed, the loop leaves at the same cycle whatever the events in between.
TEST_P(PollAcrossEvents, EndsAtTheSameCycleAsExecutingIt) {
  const PollCase& c = GetParam();
  const PollRun executed = RunPollWithEvents(false, c.config, c.release);
  const PollRun skipped = RunPollWithEvents(true, c.config, c.release);
  EXPECT_EQ(executed.stop, StopReason::Breakpoint);
  EXPECT_EQ(skipped.stop, StopReason::Breakpoint);
  EXPECT_EQ(skipped.cycles, executed.cycles);
  EXPECT_EQ(skipped.instructions, executed.instructions);
  EXPECT_GT(executed.cycles, 100'003u);
  EXPECT_LT(executed.cycles, 100'003u + 12);
}

INSTANTIATE_TEST_SUITE_P(
    LoopSkipping, PollAcrossEvents,
    ::testing::Values(PollCase{"DeviceRegister", 0x0, [](TestBoard& b) { b.device.status = 1; }},
                      PollCase{"ReportingRegister", 0x14,
                               [](TestBoard& b) { b.device.status = 1; }},
                      // SRAM at 0x20000100, written by the host from an event.
                      PollCase{"MemoryWrittenByTheHost", 0x20000100u - 0x400F0000u,
                               [](TestBoard& b) { b.poke(0x20000100, 1); }}),
    CaseName());

// ~1000 events that change nothing the loop reads: its read is repeated from the host side
// after each one, and the loop stays skipped (executing one round per event would be 3000+).
TEST(LoopSkipping, PollingLoopStaysSkippedAcrossUnrelatedEvents) {
  const PollRun run = RunPollWithEvents(true, 0x0, [](TestBoard& b) { b.device.status = 1; });
  EXPECT_LT(run.executed, 40u);
}

// A read that reports a diagnostic is never repeated from the host side: every report comes
// from a round the CPU ran (one read in each three-instruction round).
TEST(LoopSkipping, ReadThatReportsIsNotRepeatedFromTheHost) {
  const PollRun run = RunPollWithEvents(true, 0x14, [](TestBoard& b) { b.device.status = 1; });
  EXPECT_GT(run.reports, 0u);
  EXPECT_LE(3 * run.reports, run.executed);
}

// An event scheduled from outside any register access (here a code hook in the middle of the
// executed delay loop) arrives at the first block boundary at or after its time.
TEST(Events, EventScheduledFromACodeHookArrivesOnTime) {
  struct Probe {
    TestBoard* board;
    Cycles when = 0;
    Cycles seen = 0;
  };
  TestBoard board("delay", TestBoard::Options(false));
  board.poke(0x20000004, 100'000);
  Probe probe{&board};
  const std::uint32_t delay = board.symbol("Delay");
  auto hook = +[](uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    auto& p = *static_cast<Probe*>(user);
    if (p.when == 0 && p.board->machine.cycles() > 50'000) {
      p.when = p.board->machine.cycles() + 1'000;
      p.board->machine.clock().schedule_at(p.when,
                                           [&p] { p.seen = p.board->machine.clock().now(); });
    }
  };
  board.machine.cpu().add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(hook), &probe, delay, delay);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  ASSERT_NE(probe.when, 0u);
  EXPECT_GE(probe.seen, probe.when);
  EXPECT_LE(probe.seen, probe.when + 3);  // within one round of the loop
}

TEST(Exceptions, SvcThenPendSvTailChainsInPriorityOrder) {
  TestBoard board("svc");
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.peek(0x20000100), 0x1023u);  // SVC, PendSV after SVC returned, thread
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_IPSR), 0u);
  EXPECT_FALSE(board.machine.exceptions().active(exc::kSvCall));
  EXPECT_FALSE(board.machine.exceptions().active(exc::kPendSv));
}

// An exception return restores the FP registers from the frame in memory, whatever became of
// the registers meanwhile: a handler without FP instructions may rewrite the stacked values, and
// a debugger may write the registers while the core is stopped in the handler.
struct FpFrameCase {
  const char* name;
  bool handler_rewrites_s0;
  bool host_write_in_handler;
  std::uint32_t s0;  // expected back in thread mode
};

class FpFrame : public ::testing::TestWithParam<FpFrameCase> {};

TEST_P(FpFrame, ReturnRestoresTheStackedFpRegisters) {
  TestBoard board("fp_frame");
  board.poke(0x2000010C, GetParam().handler_rewrites_s0 ? 1u : 0u);
  board.machine.reset();
  if (GetParam().host_write_in_handler) {
    board.machine.stop_at(board.symbol("SVC_Handler"));
    ASSERT_EQ(board.machine.run_until(kLimit), StopReason::AddressReached);
    board.machine.cpu().set_sreg_bits(0, 0x55555555u);
    board.machine.cpu().set_sreg_bits(1, 0x66666666u);
    board.machine.cpu().set_reg(UC_ARM_REG_FPSCR, 0);
    board.machine.clear_stops();
  }
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.peek(0x20000100), GetParam().s0) << "S0 from the frame";
  EXPECT_EQ(board.peek(0x20000104), 0x44444444u) << "S1 as stacked";
  EXPECT_EQ(board.peek(0x20000108), 0x03000000u) << "FPSCR as stacked";
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, FpFrame,
    ::testing::Values(FpFrameCase{"HandlerRewritesTheFrame", true, false, 0x22222222u},
                      FpFrameCase{"DebuggerWritesInTheHandler", false, true, 0x11111111u},
                      FpFrameCase{"BothInOneHandler", true, true, 0x22222222u}),
    CaseName());

TEST(Exceptions, SysTickFiresOncePerReloadPeriod) {
  TestBoard board("systick");
  board.poke(0x20000004, 1000);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(100'500), StopReason::TimeLimit);
  const std::uint32_t ticks = board.peek(0x20000100);
  EXPECT_GE(ticks, 99u);
  EXPECT_LE(ticks, 100u);
}

// The counter reloads on its own schedule, every RELOAD+1 cycles, however late the core gets to
// the event (a busy thread reaches block boundaries only now and then; WFI wakes exactly).
class SysTickSchedule : public ::testing::TestWithParam<const char*> {};

TEST_P(SysTickSchedule, TicksExactlyOncePerPeriodForThousandsOfPeriods) {
  constexpr std::uint32_t kPeriod = 8000;
  constexpr std::uint32_t kTicks = 1000;
  TestBoard board(GetParam());
  board.poke(0x20000004, kPeriod);
  board.machine.reset();
  // The enable lands a few dozen cycles in; the last tick is due that much after kTicks periods.
  ASSERT_EQ(board.machine.run_until(Cycles{kTicks} * kPeriod + kPeriod / 2), StopReason::TimeLimit);
  EXPECT_EQ(board.peek(0x20000100), kTicks);
}

INSTANTIATE_TEST_SUITE_P(Exceptions, SysTickSchedule, ::testing::Values("systick", "systick_busy"),
                         [](const auto& param_info) { return std::string(param_info.param); });

TEST(Exceptions, WfiSleepsUntilTheInterruptArrives) {
  TestBoard board("wfi");
  board.machine.clock().schedule_at(500'000, [&board] { board.device.set_line(0, true); });
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R1), 1u);
  EXPECT_GE(board.machine.cycles(), 500'000u);
  EXPECT_LT(board.machine.cycles(), 500'100u);
  EXPECT_LT(board.machine.instructions(), 40u);
}

// AIRCR.SYSRESETREQ resets the chip and the run goes on from the reset vector: SRAM keeps
// the boot count, SysTick, the masks, pending exceptions and CONTROL are back at reset.
TEST(ChipReset, ResetRequestRestartsFromTheResetVectorAndTheRunGoesOn) {
  TestBoard board("reset");
  std::vector<ResetCause> causes;
  board.machine.on_chip_reset = [&causes](ResetCause cause) { causes.push_back(cause); };
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint) << board.machine.error();
  EXPECT_EQ(board.peek(0x20000100), 3u) << "boots";
  EXPECT_EQ(board.machine.chip_resets(), 2u);
  EXPECT_EQ(causes, (std::vector<ResetCause>{ResetCause::Software, ResetCause::Software}));
  EXPECT_EQ(board.peek(0x20000104), 0x4u) << "STCTRL at reset";
  EXPECT_EQ(board.peek(0x20000108), 0u) << "CONTROL at reset";
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_PRIMASK), 0u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_MSP), 0x20008000u);
  EXPECT_FALSE(board.machine.exceptions().pending(exc::kPendSv));
  EXPECT_FALSE(board.machine.exceptions().pending(exc::kSysTick));
}

// The stack depth is measured without memory hooks: the lowest store through SP, pushes and
// stores inside a single block included, whatever the instruction form.
struct StackCase {
  const char* name;
  std::uint32_t config;
  std::uint32_t depth;
};

class StackDepth : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackDepth, LowWaterIsTheLowestStoreThroughSp) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping loops" : "no skipping");
    TestBoard board("stack", TestBoard::Options(skip));
    board.poke(0x20000000, GetParam().config);
    board.machine.watch_stack(0x20000800, 0x20001000);
    board.machine.reset();
    ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint) << board.machine.error();
    EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_SP), 0x20001000u);
    ASSERT_TRUE(board.machine.stack_low_water());
    EXPECT_EQ(0x20001000u - *board.machine.stack_low_water(), GetParam().depth);
  }
}

INSTANTIATE_TEST_SUITE_P(Stack, StackDepth,
                         ::testing::Values(StackCase{"LeafPushAndPopInOneBlock", 0, 16},
                                           StackCase{"FrameAroundAStore", 1, 104},
                                           StackCase{"WideForms", 2, 336},
                                           StackCase{"PushAfterComputedSp", 3, 44}),
                         CaseName());

// An endless loop without side effects in a handler is a park, whatever its shape; in thread
// mode the same loop is an idle loop that runs on (skipped, with the same counts).
TEST(Parking, EndlessSideEffectFreeLoopInAHandlerParks) {
  struct Case {
    const char* what;
    std::uint32_t config;
    const char* spin;
  };
  for (const Case& c :
       {Case{"nop; b", 0, "spin_nop"}, Case{"adds; b (a counter)", 2, "spin_count"}}) {
    SCOPED_TRACE(c.what);
    TestBoard board("park");
    board.poke(0x20000000, c.config);
    board.machine.reset();
    ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
    ASSERT_TRUE(board.machine.fault_report());
    EXPECT_EQ(board.machine.fault_report()->handler, "SVC_Handler");
    EXPECT_EQ(board.machine.fault_report()->exception, 11u);
    EXPECT_LT(board.machine.cycles(), 1'000u) << "stopped at the loop, not at the time limit";
    const std::uint32_t pc = board.machine.fault_report()->pc;
    EXPECT_GE(pc, board.symbol(c.spin));
    EXPECT_LT(pc, board.symbol(c.spin) + 8);
  }
}

TEST(Parking, ThreadModeIdleLoopRunsOnWithTheSameCounts) {
  std::uint64_t instructions[2] = {};
  for (int skip = 0; skip < 2; ++skip) {
    TestBoard board("park", TestBoard::Options(skip == 1));
    board.poke(0x20000000, 1);
    board.machine.reset();
    ASSERT_EQ(board.machine.run_until(300'001), StopReason::TimeLimit);
    instructions[skip] = board.machine.instructions();
    if (skip == 1) {
      EXPECT_GT(board.machine.skipped_instructions(), 100'000u);
    }
  }
  EXPECT_EQ(instructions[0], instructions[1]);
}

// Faults the Cortex-M4 takes for CCR traps and alignment, at the faulting instruction (the
// stacked PC), which does not run; UsageFault when enabled, else escalated to HardFault.
struct TrapCase {
  const char* name;
  std::uint32_t config;
  bool usage_enabled;
  const char* faulting_symbol;
  std::uint32_t cfsr;
};

class TrapFaults : public ::testing::TestWithParam<TrapCase> {};

TEST_P(TrapFaults, FaultAtTheInstructionWithTheStatusBit) {
  const TrapCase& c = GetParam();
  TestBoard board("traps", TestBoard::ParkingOptions());
  board.poke(0x20000000, c.config);
  board.poke(0x20000004, c.usage_enabled ? 1u : 0u);
  board.poke(0x20000200, 0xA5A5A5A5u);
  board.poke(0x20000204, 0xA5A5A5A5u);
  board.poke(0x20000208, 0xA5A5A5A5u);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
  const auto& report = board.machine.fault_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->exception, c.usage_enabled ? exc::kUsageFault : exc::kHardFault);
  EXPECT_EQ(report->cfsr, c.cfsr);
  EXPECT_EQ(report->hfsr, c.usage_enabled ? 0u : fault::kHfsrForced);
  EXPECT_EQ(report->stacked_pc, board.symbol(c.faulting_symbol));
  EXPECT_EQ(board.peek(0x20000204), 0xA5A5A5A5u) << "a faulting store writes nothing";
  EXPECT_EQ(board.peek(0x20000208), 0xA5A5A5A5u);
}

INSTANTIATE_TEST_SUITE_P(
    Traps, TrapFaults,
    ::testing::Values(
        TrapCase{"DivideByZero", 0, true, "div_instruction", fault::kDivbyzero},
        TrapCase{"DivideByZeroEscalated", 0, false, "div_instruction", fault::kDivbyzero},
        TrapCase{"UnalignedLdr", 2, true, "unaligned_ldr", fault::kUnaligned},
        TrapCase{"UnalignedLdrhEscalated", 10, false, "ldrh_instruction", fault::kUnaligned},
        TrapCase{"Ldrd", 4, false, "ldrd_instruction", fault::kUnaligned},
        TrapCase{"Ldm", 5, true, "ldm_instruction", fault::kUnaligned},
        TrapCase{"Strd", 6, false, "strd_instruction", fault::kUnaligned},
        TrapCase{"Ldrex", 7, true, "ldrex_instruction", fault::kUnaligned}),
    CaseName());

TEST(Traps, FaultingDivideLeavesItsResultRegisterAlone) {
  TestBoard board("traps", TestBoard::ParkingOptions());
  board.poke(0x20000000, 0);
  board.poke(0x20000004, 1);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R2), 5u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R3), 0u) << "nothing after it ran";
}

// Without the trap bits the same instructions run as before; a divide whose IT condition
// fails never traps; BASEPRI reads back with only its implemented bits, and BASEPRI_MAX
// compares those.
struct QuietCase {
  const char* name;
  std::uint32_t config;
  std::array<std::uint32_t, 3> r2_to_r4;
};

class TrapsQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(TrapsQuiet, RunsOnWithTheseResults) {
  const QuietCase& c = GetParam();
  TestBoard board("traps");
  board.poke(0x20000000, c.config);
  board.poke(0x20000004, 1);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint) << board.machine.error();
  const std::array<std::uint32_t, 3> got = {board.machine.cpu().reg(UC_ARM_REG_R2),
                                            board.machine.cpu().reg(UC_ARM_REG_R3),
                                            board.machine.cpu().reg(UC_ARM_REG_R4)};
  EXPECT_EQ(got[0], c.r2_to_r4[0]);
  if (c.r2_to_r4[1] != 0 || c.r2_to_r4[2] != 0) {
    EXPECT_EQ(got[1], c.r2_to_r4[1]);
    EXPECT_EQ(got[2], c.r2_to_r4[2]);
  }
  EXPECT_EQ(board.machine.scs().cfsr(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Traps, TrapsQuiet,
                         ::testing::Values(QuietCase{"DivideWithoutTrap", 1, {0, 0, 0}},
                                           QuietCase{
                                               "UnalignedLdrWithoutTrap", 3, {0x55443322u, 0, 0}},
                                           QuietCase{"Basepri", 8, {0x60, 0x60, 0x40}},
                                           QuietCase{"DivideSkippedInIt", 9, {5, 0, 0}}),
                         CaseName());

// Every priority field keeps only the 3 implemented bits, whatever width the write has.
TEST(Priorities, FieldsReadBackWithTheImplementedBitsOnly) {
  TestBoard board("traps");
  SystemControlSpace& scs = board.machine.scs();
  struct Case {
    std::uint32_t offset;
    unsigned size;
    std::uint32_t written;
    std::uint32_t read;
  };
  for (const Case c : {Case{scs::kIpr, 1, 0x7F, 0x60}, Case{scs::kIpr + 5, 1, 0xFF, 0xE0},
                       Case{scs::kIpr + 8, 4, 0x1F3F5F7Fu, 0x00204060u},
                       Case{scs::kShpr1, 4, 0xFFFFFFFFu, 0x00E0E0E0u},
                       Case{scs::kShpr2, 4, 0xFFFFFFFFu, 0xE0000000u},
                       Case{scs::kShpr3 + 2, 2, 0xBFDFu, 0xA0C0u}}) {
    scs.write(c.offset, c.size, c.written);
    EXPECT_EQ(scs.read(c.offset, c.size), c.read) << std::hex << c.offset;
  }
}

// A polling loop that nothing will release (no event scheduled, the same value each round)
// stops the run, saying what it polls; skipped or executed, the same.
TEST(EndlessWait, PollingLoopThatNothingReleasesStops) {
  struct Case {
    const char* what;
    std::uint32_t config;
    const char* waits_on;
  };
  const Case cases[] = {{"device register", 0x0, "TESTDEV +0x000 (0x400F0000)"},
                        {"memory", 0x20000100u - 0x400F0000u, "memory at 0x20000100 (RESULTS)"}};
  for (const Case& c : cases) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (skip ? ", skipping" : ", executing"));
      MachineOptions options = TestBoard::Options(skip);
      options.stop_on_endless_wait = true;
      TestBoard board("poll", options);
      board.poke(0x20000000, c.config);
      board.machine.reset();
      ASSERT_EQ(board.machine.run_until(kLimit), StopReason::WaitingForever);
      ASSERT_TRUE(board.machine.wait_report());
      EXPECT_EQ(board.machine.wait_report()->pc, board.symbol("wait"));
      EXPECT_EQ(board.machine.wait_report()->function, "Reset_Handler");
      EXPECT_EQ(board.machine.wait_report()->waits_on, c.waits_on);
      EXPECT_LT(board.machine.cycles(), 100u);
    }
  }
}

// The same loop with events to come: one that releases it, many that do not.
TEST(EndlessWait, LoopThatAnEventWillReleaseRunsOn) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "executing");
    MachineOptions options = TestBoard::Options(skip);
    options.stop_on_endless_wait = true;
    TestBoard board("poll", options);
    for (Cycles at = 1'000; at < 100'000; at += 97) {
      board.machine.clock().schedule_at(at, [] {});
    }
    board.machine.clock().schedule_at(100'003, [&board] { board.device.status = 1; });
    board.machine.reset();
    EXPECT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
    EXPECT_FALSE(board.machine.wait_report());
  }
}

struct FaultCase {
  const char* name;
  std::uint32_t config;
  const char* handler;
  unsigned exception;
  std::uint32_t cfsr;
  std::uint32_t hfsr;
};

class FaultParking : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultParking, EndsInTheNamedHandlerWithTheFaultStatus) {
  const FaultCase& c = GetParam();
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.device.clocked_ = c.config != 2;
  board.poke(0x20000000, c.config);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
  const auto& report = board.machine.fault_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->handler, c.handler);
  EXPECT_EQ(report->exception, c.exception);
  EXPECT_EQ(report->cfsr, c.cfsr);
  EXPECT_EQ(report->hfsr, c.hfsr);
  EXPECT_TRUE(report->stacked_pc_valid);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultParking,
    ::testing::Values(
        FaultCase{"FpBeforeCpacr", 0, "FaultISR", 3, fault::kNocp, fault::kHfsrForced},
        FaultCase{"FlashWrite", 1, "FaultISR", 3, fault::kPreciserr | fault::kBfarvalid,
                  fault::kHfsrForced},
        FaultCase{"UnclockedDevice", 2, "FaultISR", 3, fault::kPreciserr | fault::kBfarvalid,
                  fault::kHfsrForced},
        FaultCase{"NoDevice", 3, "FaultISR", 3, fault::kPreciserr | fault::kBfarvalid,
                  fault::kHfsrForced},
        FaultCase{"Svc", 4, "IntDefaultHandler", 11, 0, 0},
        FaultCase{"PendSv", 5, "IntDefaultHandler", 14, 0, 0},
        FaultCase{"Undefined", 6, "FaultISR", 3, fault::kUndefinstr, fault::kHfsrForced},
        FaultCase{"Breakpoint", 9, "FaultISR", 3, 0, fault::kHfsrDebugevt}),
    CaseName());

TEST(Faults, FpInstructionFaultsAtItsOwnAddressAfterThePrefixRan) {
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.poke(0x20000000, 0);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked);
  EXPECT_EQ(board.machine.fault_report()->stacked_pc, board.symbol("fp_instruction"));
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R5), 42u);  // ran before the FP instruction
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R6), 0u);   // nothing after it ran
}

TEST(Faults, FpInstructionRunsOnceCpacrGrantsAccess) {
  TestBoard board("faults");
  board.poke(0x20000000, 8);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R6), 1u);
  EXPECT_EQ(board.machine.scs().cfsr(), 0u);
}

TEST(Faults, FlashWriteRecordsTheAddressInBfar) {
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.poke(0x20000000, 1);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked);
  EXPECT_EQ(board.machine.fault_report()->bfar, 0x100u);
  std::uint32_t word = 0;
  board.machine.cpu().read_u32(0x100, word);
  EXPECT_NE(word, board.machine.cpu().reg(UC_ARM_REG_R1) + 1);  // flash unchanged by the store
}

TEST(Faults, UndefinedInstructionIsNotCounted) {
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.poke(0x20000000, 6);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked);
  EXPECT_EQ(board.machine.fault_report()->stacked_pc, board.symbol("undefined_instruction"));
}

// Flash the image leaves unprogrammed is erased: it reads as all ones, and a jump into it
// faults on its first instruction instead of running through zeros.
TEST(Faults, ErasedFlashReadsAllOnes) {
  TestBoard board("faults");
  board.poke(0x20000000, 11);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R6), 0xFFFFFFFFu);
}

TEST(Faults, JumpIntoErasedFlashFaultsOnItsFirstInstruction) {
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.poke(0x20000000, 10);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked);
  const auto& report = board.machine.fault_report();
  EXPECT_EQ(report->exception, exc::kHardFault);
  EXPECT_EQ(report->stacked_pc, 0x30000u);
  EXPECT_NE(report->cfsr & (fault::kUndefinstr | fault::kNocp), 0u);
  EXPECT_LT(board.machine.instructions(), 100u);
}

// EPSR.T comes from the reset vector: without the Thumb bit the first fetch is an INVSTATE
// UsageFault, escalated to HardFault, with the reset vector as the stacked PC.
TEST(Faults, ResetVectorWithoutThumbBitTakesInvstate) {
  TestBoard board("invstate", TestBoard::ParkingOptions());
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
  const auto& report = board.machine.fault_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->handler, "HardFault_Handler");
  EXPECT_EQ(report->exception, exc::kHardFault);
  EXPECT_EQ(report->cfsr, fault::kInvstate);
  EXPECT_EQ(report->hfsr, fault::kHfsrForced);
  EXPECT_EQ(report->stacked_pc, board.symbol("arm_entry"));
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R5), 0u) << "nothing ran in ARM state";
}

TEST(BitBand, AliasWordsReadAndWriteSingleBitsOfSramAndPeripherals) {
  TestBoard board("bitband");
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint) << board.machine.error();
  Cpu& cpu = board.machine.cpu();
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R2), 0x08u);
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R3), 1u);
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R4), 0u);
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R5), 0x100u);
  EXPECT_EQ(board.device.data, 0x22u);
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R6), 1u);
  EXPECT_EQ(cpu.reg(UC_ARM_REG_R7), 0u);
  // Each alias write to the device is a byte read of DATA, then a byte write of it.
  std::vector<std::pair<bool, std::uint32_t>> data_accesses;
  for (const auto& access : board.device.accesses) {
    if (access.offset == 0xC) {
      data_accesses.emplace_back(access.write, access.value);
    }
  }
  EXPECT_EQ(
      data_accesses,
      (std::vector<std::pair<bool, std::uint32_t>>{
          {false, 0x00}, {true, 0x20}, {false, 0x20}, {true, 0x22}, {false, 0x22}, {false, 0x22}}));
  EXPECT_EQ(board.machine.scs().cfsr(), 0u);
}

TEST(Faults, FaultInsideHardFaultLocksUp) {
  TestBoard board("faults", TestBoard::ParkingOptions());
  board.poke(0x20000000, 7);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Lockup);
  ASSERT_TRUE(board.machine.fault_report().has_value());
  EXPECT_NE(board.machine.fault_report()->reason.find("lockup"), std::string::npos);
  EXPECT_EQ(board.machine.fault_report()->exception, 3u);
}

}  // namespace
}  // namespace quorvel::sim::test
