// Traps of instructions inside IT blocks: a divide by zero under CCR.DIV_0_TRP, unaligned
// accesses (under CCR.UNALIGN_TRP, and those that always need alignment) and FP instructions
// while CPACR denies them fault exactly when their own condition passes, with the state at
// the instruction (flags and registers changed earlier in the same block count), and never
// when it fails.
#include <gtest/gtest.h>

#include <array>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim {
namespace {

using test::TestBoard;

constexpr Cycles kLimit = 1'000'000;

struct ItTrapCase {
  const char* name;
  std::uint32_t config;
  const char* faulting_symbol;  // nullptr: the condition fails, no fault
  std::uint32_t cfsr;
  std::array<std::uint32_t, 3> r2_to_r4;  // without a fault
};

void PrintTo(const ItTrapCase& c, std::ostream* os) { *os << c.name; }

class ItBlockTraps : public ::testing::TestWithParam<ItTrapCase> {};

TEST_P(ItBlockTraps, FaultOnlyWhenTheConditionPasses) {
  const ItTrapCase& c = GetParam();
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "executing");
    MachineOptions options = TestBoard::Options(skip);
    options.stop_on_breakpoint = true;
    TestBoard board("it_traps", options);
    board.poke(0x20000000, c.config);
    board.machine.reset();
    const StopReason stop = board.machine.run_until(kLimit);
    if (c.faulting_symbol == nullptr) {
      ASSERT_EQ(stop, StopReason::Breakpoint) << board.machine.error();
      EXPECT_EQ(board.machine.scs().cfsr(), 0u);
      const std::array<std::uint32_t, 3> got = {board.machine.cpu().reg(UC_ARM_REG_R2),
                                                board.machine.cpu().reg(UC_ARM_REG_R3),
                                                board.machine.cpu().reg(UC_ARM_REG_R4)};
      EXPECT_EQ(got, c.r2_to_r4);
      continue;
    }
    ASSERT_EQ(stop, StopReason::Parked) << board.machine.error();
    const auto& report = board.machine.fault_report();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->exception, exc::kUsageFault);
    EXPECT_EQ(report->cfsr, c.cfsr);
    EXPECT_EQ(report->stacked_pc, board.symbol(c.faulting_symbol));
    EXPECT_EQ(board.machine.cpu().reg(UC_ARM_REG_R2), c.r2_to_r4[0]) << "the result is not written";
    if (c.config == 10) {
      EXPECT_EQ(board.peek(0x20000204), 0x88776655u) << "a faulting store writes nothing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Traps, ItBlockTraps,
    ::testing::Values(
        ItTrapCase{"DivideConditionPasses", 0, "div_passes_at", fault::kDivbyzero, {5, 6, 7}},
        ItTrapCase{"DivideConditionFails", 1, nullptr, 0, {6, 6, 8}},
        ItTrapCase{"UnalignedLdrConditionPasses", 2, "ldr_passes_at", fault::kUnaligned, {5, 6, 7}},
        ItTrapCase{"UnalignedLdrConditionFails", 3, nullptr, 0, {5, 6, 7}},
        ItTrapCase{"LdrdConditionPasses", 4, "ldrd_passes_at", fault::kUnaligned, {5, 6, 8}},
        ItTrapCase{"LdrdConditionFails", 5, nullptr, 0, {5, 6, 8}},
        ItTrapCase{"DivisorZeroedInsideTheBlock", 6, "div_zeroed_at", fault::kDivbyzero, {5, 6, 7}},
        ItTrapCase{"CompareInsideTheBlockFailsTheDivide", 7, nullptr, 0, {5, 6, 7}},
        ItTrapCase{"FpConditionPasses", 8, "fp_passes_at", fault::kNocp, {0x200, 6, 7}},
        ItTrapCase{"FpConditionFails", 9, nullptr, 0, {5, 6, 8}},
        ItTrapCase{"UnalignedStrhLastInTheBlock", 10, "strh_last_at", fault::kUnaligned, {6, 7, 7}},
        ItTrapCase{"LdmConditionFails", 11, nullptr, 0, {5, 6, 8}},
        ItTrapCase{"SecondFpInTheBlockPasses", 12, "fp_second_at", fault::kNocp, {5, 6, 7}},
        ItTrapCase{"UndefinedConditionFails", 13, nullptr, 0, {5, 6, 8}},
        ItTrapCase{"SvcConditionFails", 14, nullptr, 0, {5, 6, 8}}),
    CaseName());

}  // namespace
}  // namespace quorvel::sim
