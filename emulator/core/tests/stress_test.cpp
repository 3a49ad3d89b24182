// Exception-return stress: thousands of interrupts injected at pseudo-random cycles into a
// checksum loop must leave exactly the result of an uninterrupted run, for basic and extended
// frames, MSP and PSP, and a stack pointer 4 bytes off 8-byte alignment; IRQ 1 nests in IRQ 0.
// The results include the thread's SP and xPSR, so a frame popped with the wrong size shows.
#include <gtest/gtest.h>

#include <array>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr std::uint32_t kRounds = 20'000;
constexpr std::size_t kResultWords = 15;  // the last two: SP and xPSR

struct StressRun {
  std::array<std::uint32_t, kResultWords> results{};
  std::uint32_t irq0_entries = 0, irq1_entries = 0;
  unsigned injected = 0;
  StopReason stop = StopReason::None;
};

StressRun RunStress(std::uint32_t config, bool inject) {
  TestBoard board("stress");
  board.poke(0x20000000, config);
  board.poke(0x20000004, kRounds);
  StressRun run;
  std::uint32_t seed = 12345u + config;
  std::function<void()> next;
  next = [&]() {
    seed = seed * 1103515245u + 12345u;
    const unsigned line = (seed >> 16) & 1u;
    board.device.set_line(line, true);
    ++run.injected;
    const Cycles gap = 40 + ((seed >> 8) % 200);
    board.machine.clock().schedule_at(board.machine.clock().now() + gap, next);
  };
  if (inject) {
    board.machine.clock().schedule_at(500, next);
  }
  board.machine.reset();
  run.stop = board.machine.run_until(100'000'000);
  for (std::size_t i = 0; i < kResultWords; ++i) {
    run.results[i] = board.peek(static_cast<std::uint32_t>(0x20000100 + 4 * i));
  }
  run.irq0_entries = board.peek(0x20000140);
  run.irq1_entries = board.peek(0x20000144);
  EXPECT_EQ(run.irq0_entries, board.device.rising[0]);
  EXPECT_EQ(run.irq1_entries, board.device.rising[1]);
  return run;
}

struct Variant {
  const char* name;
  std::uint32_t config;
};

class ExceptionStress : public ::testing::TestWithParam<Variant> {};

TEST_P(ExceptionStress, InterruptedRunMatchesUninterruptedRun) {
  const StressRun plain = RunStress(GetParam().config, false);
  const StressRun stressed = RunStress(GetParam().config, true);
  ASSERT_EQ(plain.stop, StopReason::Breakpoint);
  ASSERT_EQ(stressed.stop, StopReason::Breakpoint);
  EXPECT_EQ(plain.irq0_entries + plain.irq1_entries, 0u);
  EXPECT_GT(stressed.irq0_entries, 1000u);
  EXPECT_GT(stressed.irq1_entries, 1000u);
  for (std::size_t i = 0; i < kResultWords; ++i) {
    EXPECT_EQ(stressed.results[i], plain.results[i]) << "result word " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ExceptionStress,
                         ::testing::Values(Variant{"BasicMsp", 0}, Variant{"ExtendedMsp", 1},
                                           Variant{"BasicPsp", 2}, Variant{"ExtendedPsp", 3},
                                           Variant{"BasicMspMisaligned", 4},
                                           Variant{"ExtendedMspMisaligned", 5},
                                           Variant{"ExtendedPspMisaligned", 7}),
                         CaseName());

}  // namespace
}  // namespace quorvel::sim::test
