// Synchronous faults in the middle of a translated block (images/precise.S): the stacked PC is
// the faulting instruction, the instructions before it ran, nothing after it ran, and CFSR and
// BFAR say what they said when faults were raised at the next block boundary. A buffered store
// (IMPRECISERR) has retired when its fault is taken: the stacked PC is the next instruction.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr Cycles kLimit = 10'000'000;
constexpr std::uint32_t kResults = 0x20000100;
constexpr std::uint32_t kUntouched = 0xA5A5A5A5u;

struct PreciseCase {
  const char* name;
  std::uint32_t config;
  const char* stacked_symbol;  // where the core goes on after the handler
  std::uint32_t cfsr;
  std::uint32_t bfar;  // checked when CFSR.BFARVALID
  bool device_clocked;
};

constexpr std::uint32_t kPrecise = fault::kPreciserr | fault::kBfarvalid;

class PreciseFaults : public ::testing::TestWithParam<PreciseCase> {};

TEST_P(PreciseFaults, NothingAfterTheFaultingInstructionRuns) {
  const PreciseCase& c = GetParam();
  TestBoard board("precise", TestBoard::ParkingOptions());
  board.device.clocked_ = c.device_clocked;
  board.poke(0x20000000, c.config);
  board.poke(kResults, kUntouched);
  board.poke(kResults + 4, kUntouched);
  board.machine.reset();
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
  const auto& report = board.machine.fault_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->exception, exc::kHardFault);
  EXPECT_EQ(report->cfsr, c.cfsr);
  EXPECT_EQ(report->hfsr, fault::kHfsrForced);
  if (c.cfsr & fault::kBfarvalid) {
    EXPECT_EQ(report->bfar, c.bfar);
  }
  const std::uint32_t expected_pc = board.symbol(c.stacked_symbol);
  EXPECT_EQ(report->stacked_pc, expected_pc);
  // The frame itself, at MSP: the parked handler has not moved it.
  const std::uint32_t frame = board.machine.cpu().reg(UC_ARM_REG_MSP);
  EXPECT_EQ(board.peek(frame + 24), expected_pc) << "stacked PC in the frame";
  EXPECT_EQ(board.peek(kResults + 4), 1u) << "the store before the fault ran";
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R6), 1u) << "the register write before it ran";
  EXPECT_EQ(board.peek(kResults), kUntouched) << "a later store reached memory";
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R5), 0u) << "a later register write happened";
  for (const auto& access : board.device.accesses) {
    EXPECT_FALSE(access.write && access.offset == 0xC) << "the device saw the faulting store";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PreciseFaults,
    ::testing::Values(
        PreciseCase{"UnclockedLoad", 0, "unclocked_load", kPrecise, 0x400F000Cu, false},
        PreciseCase{"UnclockedStore", 1, "after_unclocked_store", fault::kImpreciserr, 0, false},
        PreciseCase{"HoleLoad", 2, "hole_load", kPrecise, 0x400E0008u, true},
        PreciseCase{"HoleStore", 3, "after_hole_store", fault::kImpreciserr, 0, true},
        PreciseCase{"UnmappedLoad", 4, "unmapped_load", kPrecise, 0x60000004u, true},
        PreciseCase{"UnmappedStore", 5, "unmapped_store", kPrecise, 0x60000004u, true},
        PreciseCase{"FlashStore", 6, "flash_store", kPrecise, 0x100u, true},
        PreciseCase{"FpWhileCpacrDenies", 7, "fp_denied", fault::kNocp, 0, true},
        PreciseCase{"BitBandAliasOfUnclockedDevice", 8, "alias_load", kPrecise, 0x400F0000u, false},
        PreciseCase{"BitBandAliasPastSram", 9, "sram_alias_load", kPrecise, 0x22100000u, true},
        PreciseCase{"ClockTurnedOffEarlierInTheBlock", 10, "gated_load", kPrecise, 0x400F000Cu,
                    true},
        PreciseCase{"LoadInsideItBlock", 11, "it_load", kPrecise, 0x400F000Cu, false},
        PreciseCase{"FpLoadWhileCpacrDenies", 12, "fp_load", fault::kNocp, 0, true},
        PreciseCase{"FpStatusReadWhileCpacrDenies", 13, "fp_status", fault::kNocp, 0, true},
        PreciseCase{"FpPushWhileCpacrDenies", 14, "fp_push", fault::kNocp, 0, true},
        PreciseCase{"FpMoveWhileCpacrDenies", 15, "fp_move", fault::kNocp, 0, true}),
    CaseName());

// Instructions and cycles count what ran: the same whether the faulting block runs whole or
// one instruction at a time.
TEST(PreciseFaults, CountsOnlyTheInstructionsThatRan) {
  for (const std::uint32_t config : {0u, 1u, 4u, 7u}) {
    SCOPED_TRACE(config);
    std::uint64_t instructions[2] = {};
    Cycles cycles[2] = {};
    for (int stepped = 0; stepped < 2; ++stepped) {
      TestBoard board("precise", TestBoard::ParkingOptions());
      board.device.clocked_ = false;
      board.machine.set_instruction_steps(stepped == 1);
      board.poke(0x20000000, config);
      board.machine.reset();
      ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Parked) << board.machine.error();
      instructions[stepped] = board.machine.instructions();
      cycles[stepped] = board.machine.cycles();
    }
    EXPECT_EQ(instructions[0], instructions[1]);
    EXPECT_EQ(cycles[0], cycles[1]);
  }
}

// The page of a device refused while its clock was off is let through once the clock is on:
// the core runs on from the handler's return to the load, which now reads the device.
TEST(PreciseFaults, DeviceAnswersOnceItsClockIsOn) {
  MachineOptions options = TestBoard::Options();
  TestBoard board("precise", options);
  board.device.clocked_ = false;
  board.device.data = 0x1234;
  board.poke(0x20000000, 0);
  board.machine.reset();
  board.machine.stop_at(board.symbol("IntDefaultHandler"));
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::AddressReached);
  board.device.clocked_ = true;
  board.machine.set_pc(board.symbol("unclocked_load"));
  board.machine.remove_stop(board.symbol("IntDefaultHandler"));
  ASSERT_EQ(board.machine.run_until(kLimit), StopReason::Breakpoint) << board.machine.error();
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R1), 0x1234u);
  EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R5), 1u);
}

}  // namespace
}  // namespace quorvel::sim::test
