// Block entry after a block that stored through SP: the depth is measured at the boundary,
// and what the overflow report does there (a stop asked for, a stop address set) takes effect
// before the next block runs, whether that block is new or already known to the fast path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr Cycles kLimit = 100'000;
// Each pass of `dig` is four instructions and lowers SP by 32 bytes; the watched region ends
// 0x800 bytes below the start, so the store of pass 65 is the first below it.
constexpr std::uint32_t kStackTop = 0x20001000u, kStackLow = 0x20000800u;
constexpr std::uint64_t kOverflowPass = 65;

struct OverflowCase {
  const char* name;
  StopReason stop;
};

class OverflowStop : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowStop, TakesEffectAtTheBoundaryOfTheReport) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping loops" : "no skipping");
    TestBoard board("stack_dig", TestBoard::Options(skip));
    Machine& machine = board.machine;
    const std::uint32_t dig = board.symbol("dig");
    machine.watch_stack(kStackLow, kStackTop);
    std::uint32_t reported_sp = 0;
    std::uint64_t reported_instructions = 0;
    unsigned reports = 0;
    machine.on_stack_overflow = [&](std::uint32_t address, std::uint32_t pc, std::uint32_t sp,
                                    bool frame) {
      ++reports;
      reported_sp = sp;
      reported_instructions = machine.instructions();
      EXPECT_EQ(address, sp);
      EXPECT_EQ(pc, dig);
      EXPECT_FALSE(frame);
      if (GetParam().stop == StopReason::Requested) {
        machine.request_stop();
      } else {
        machine.stop_at(dig);
      }
    };
    machine.reset();
    ASSERT_EQ(machine.run_until(kLimit), GetParam().stop) << machine.error();
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(reported_sp, kStackTop - 32 * kOverflowPass);
    EXPECT_LT(reported_sp, kStackLow);
    // Stopped where the report was made: no pass ran after it.
    EXPECT_EQ(machine.cpu().reg(UC_ARM_REG_SP), reported_sp);
    EXPECT_EQ(machine.pc(), dig);
    EXPECT_EQ(machine.instructions(), reported_instructions);
    EXPECT_EQ(board.peek(reported_sp), kOverflowPass - 1) << "the store of the last pass";
  }
}

INSTANTIATE_TEST_SUITE_P(Stack, OverflowStop,
                         ::testing::Values(OverflowCase{"RequestedStop", StopReason::Requested},
                                           OverflowCase{"StopAddressSet",
                                                        StopReason::AddressReached}),
                         CaseName());

}  // namespace
}  // namespace quorvel::sim::test
