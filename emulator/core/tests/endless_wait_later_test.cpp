// A polling loop found not endless is found endless later, as soon as it is: when the bits it
// polls become ones only input from outside the board could change, and when it polls
// something else because its registers changed. The first verdict must not outlive what it
// was made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "core/tests/test_board.h"

namespace quorvel::sim::test {
namespace {

constexpr Cycles kLimit = 50'000'000;
constexpr std::uint32_t kSettlingBase = 0x400F1000u;

// One register at 0x0 that always reads 0. `stable` are the bits of it that only input from
// outside the board could change now (an event may add some, as the receive side of a UART
// settles once nothing more can arrive); `may_be_stable` are those it declares it may ever
// hold stable.
class SettlingDevice final : public MmioDevice {
 public:
  std::string_view name() const override { return "SETTLING"; }
  std::uint32_t base() const override { return kSettlingBase; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return true; }
  std::uint32_t read(std::uint32_t, unsigned) override { return 0; }
  void write(std::uint32_t, unsigned, std::uint32_t) override {}
  bool read_has_side_effects(std::uint32_t) const override { return false; }
  std::uint32_t stable_bits(std::uint32_t offset) const override {
    return offset == 0 ? stable : 0u;
  }
  std::uint32_t may_be_stable_bits(std::uint32_t offset) const override {
    return offset == 0 ? may_be_stable : 0u;
  }

  std::uint32_t stable = 0x1;
  std::uint32_t may_be_stable = 0xFFFFFFFFu;
};

// The "poll" image polling the settling device, with an event far ahead so that the run is
// never without one.
struct SettlingBoard {
  explicit SettlingBoard(bool skip) : board("poll", Options(skip)) {
    board.machine.attach(device);
    board.poke(0x20000000, kSettlingBase - 0x400F0000u);  // CONFIG: offset from TESTDEV
    board.machine.clock().schedule_at(kLimit - 1, [] {});
    board.machine.reset();
  }
  static MachineOptions Options(bool skip) {
    MachineOptions options = TestBoard::Options(skip);
    options.stop_on_endless_wait = true;
    return options;
  }
  TestBoard board;
  SettlingDevice device;
};

TEST(EndlessWaitLater, StopsOnceAnEventLeavesOnlyOutsideInputToChangeWhatItPolls) {
  constexpr Cycles kSettlesAt = 50'000;
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "executing");
    SettlingBoard b(skip);
    b.board.machine.clock().schedule_at(kSettlesAt, [&b] { b.device.stable = 0xFFFFFFFFu; });
    ASSERT_EQ(b.board.machine.run_until(kLimit), StopReason::WaitingForever);
    EXPECT_GE(b.board.machine.cycles(), kSettlesAt);
    EXPECT_LT(b.board.machine.cycles(), kSettlesAt + 20);  // at the first boundary after it
    ASSERT_TRUE(b.board.machine.wait_report());
    EXPECT_EQ(b.board.machine.wait_report()->waits_on, "SETTLING +0x000 (0x400F1000)");
  }
}

TEST(EndlessWaitLater, StopsOnceTheSameLoopPollsMemoryInsteadOfARegisterNeverStable) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "executing");
    SettlingBoard b(skip);
    b.device.may_be_stable = b.device.stable;  // the rest always has something to change it
    ASSERT_EQ(b.board.machine.run_until(20'000), StopReason::TimeLimit);
    ASSERT_EQ(b.board.machine.cpu().reg(UC_ARM_REG_PC) & ~1u, b.board.symbol("wait"));
    b.board.machine.cpu().set_reg(UC_ARM_REG_R0, 0x20000100u);  // the same loop, on RESULTS
    ASSERT_EQ(b.board.machine.run_until(kLimit), StopReason::WaitingForever);
    EXPECT_LT(b.board.machine.cycles(), 20'100u);
    ASSERT_TRUE(b.board.machine.wait_report());
    EXPECT_EQ(b.board.machine.wait_report()->waits_on, "memory at 0x20000100 (RESULTS)");
  }
}

}  // namespace
}  // namespace quorvel::sim::test
