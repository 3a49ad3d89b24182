// System control's clocked() answer across every kind of gating change: run-clock writes through
// the per-block and the legacy registers (whole words and single bytes), software resets, the
// ready delay, sleep and deep-sleep gating, and a system reset. After each step the answer for
// every block must equal what the gating registers read back, PP & RCGC & PR & ~SR.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "models/sysctl_model.h"
#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

// Per-block gating groups and the blocks' offsets inside them, in PeripheralKind order.
constexpr std::uint32_t kPpGroup = 0x300;
constexpr std::uint32_t kSrGroup = 0x500;
constexpr std::uint32_t kRcgcGroup = 0x600;
constexpr std::uint32_t kPrGroup = 0xA00;
// Paired with kKinds by index, so the two arrays must keep the same order and length. A register's
// address is its group plus the block's offset: Uart is entry 1, offset 0x18, so its run-clock
// register is 0x600 + 0x18 = 0x618. The last entry is 0 because the watchdog registers open each
// group.
constexpr std::uint32_t kBlockOffsets[] = {0x08, 0x18, 0x38, 0x04, 0x5C, 0x00};
constexpr PeripheralKind kKinds[] = {PeripheralKind::Gpio,      PeripheralKind::Uart,
                                     PeripheralKind::Adc,       PeripheralKind::Timer,
                                     PeripheralKind::WideTimer, PeripheralKind::Watchdog};

// Spelled out so the case table reads as software would write it; each is a group plus an entry of
// kBlockOffsets. The sleep and deep-sleep registers at 0x7xx and 0x8xx have no group constant
// above because they take no part in the expected answer: cases write them to show that it does
// not move.
constexpr std::uint32_t kSrGpio = 0x508;
constexpr std::uint32_t kRcgcGpio = 0x608;
constexpr std::uint32_t kScgcGpio = 0x708;
constexpr std::uint32_t kDcgcGpio = 0x808;
constexpr std::uint32_t kRcgcUart = 0x618;
constexpr std::uint32_t kSrAdc = 0x538;
constexpr std::uint32_t kRcgcAdc = 0x638;
constexpr std::uint32_t kRcgcWd = 0x600;
constexpr std::uint32_t kRcgc0 = 0x100;  // legacy: WDT0 bit 3, ADC0/1 bits 16-17, WDT1 bit 28
constexpr std::uint32_t kRcgc1 = 0x104;  // legacy: UART0-2 bits 0-2, Timer0-3 bits 16-19
constexpr std::uint32_t kRcgc2 = 0x108;  // legacy: GPIO A-F bits 0-5
constexpr std::uint32_t kScgc2 = 0x118;
constexpr std::uint32_t kDcgc0 = 0x120;
constexpr Cycles kReady = SysCtlModel::kReadyDelayCycles;

// One action of a case, kept as plain data so that a case is a list run() can replay. Fields an
// action does not use stay 0.
struct Step {
  enum Kind { Write, WriteByte, Advance, SystemReset } kind;
  std::uint32_t offset = 0;
  std::uint32_t value = 0;  // written, or cycles to advance
};
constexpr Step Wr(std::uint32_t offset, std::uint32_t value) {
  return {Step::Write, offset, value};
}
// The value goes to the single byte lane at the offset, so the other three bytes of the register
// must survive the write.
constexpr Step WrByte(std::uint32_t offset, std::uint32_t value) {
  return {Step::WriteByte, offset, value};
}
// Step carries the count in 32 bits, so a wait has to stay below 2^32 cycles.
constexpr Step Wait(Cycles cycles) {
  return {Step::Advance, 0, static_cast<std::uint32_t>(cycles)};
}
constexpr Step Reset() { return {Step::SystemReset}; }

struct GatingCase {
  const char* name;
  std::vector<Step> steps;
  PeripheralKind kind;    // the block the case is about
  // Bit i stands for instance i: 0x21 means instances 0 and 5 answer and the others do not.
  std::uint32_t clocked;  // its instances that answer clocked() at the end
};

// googletest builds a new fixture for each case, so no gating state or pending event leaks from
// one case to the next. The board is declared before the model because the model is constructed
// from its context.
class SysCtlGating : public ::testing::TestWithParam<GatingCase> {
 protected:
  TestBoard board;
  DeviceOptions options;
  SysCtlModel sysctl{board.context, options};

  std::uint32_t rd(std::uint32_t offset) { return sysctl.read(offset, 4); }

  void run(const Step& step) {
    switch (step.kind) {
      case Step::Write:
        sysctl.write(step.offset, 4, step.value);
        break;
      case Step::WriteByte:
        sysctl.write(step.offset, 1, step.value);
        break;
      // Ready delays elapse only here: register writes take no virtual time, so a block just
      // enabled stays unclocked until a case waits.
      case Step::Advance:
        board.scheduler.advance(step.value);
        break;
      // Resets the model alone; the board's scheduler keeps its time, so a ready event that
      // survived the reset would still fire in a later wait.
      case Step::SystemReset:
        sysctl.reset(ResetCause::Software);
        break;
    }
  }

  // clocked() of every instance of every block against the registers as software reads them.
  void expect_clocked_matches_registers(const std::string& where) {
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      const std::uint32_t block = kBlockOffsets[k];
      // With run clock 0x3, both ADCs present and ready, and software reset 0x2, this gives 0x3 &
      // ~0x2 = 0x1, so only ADC0 is expected. The high bits that ~ sets are masked away by the
      // other three terms.
      const std::uint32_t expected = rd(kPpGroup + block) & rd(kRcgcGroup + block) &
                                     rd(kPrGroup + block) & ~rd(kSrGroup + block);
      // Eight goes past the instances some blocks have, so absent ones must answer false too.
      for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(sysctl.clocked(kKinds[k], i), (expected >> i & 1u) != 0)
            << "block " << k << " instance " << i << " after " << where;
      }
    }
  }
};

// Two independent checks. The register comparison after each step catches clocked() drifting from
// the registers, but would pass if both were wrong together; the mask written in the case then
// pins the final answer.
TEST_P(SysCtlGating, ClockedFollowsTheGatingRegisters) {
  const GatingCase& c = GetParam();
  expect_clocked_matches_registers("reset");
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    run(c.steps[i]);
    expect_clocked_matches_registers("step " + std::to_string(i));
  }
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(sysctl.clocked(c.kind, i), (c.clocked >> i & 1u) != 0) << "instance " << i;
  }
  // 32 is the first number past a 32-bit mask. Shifting by it is undefined in C++, and where the
  // processor takes the count modulo 32 it would answer for instance 0, which many cases leave
  // clocked.
  EXPECT_FALSE(sysctl.clocked(c.kind, 32)) << "no instance 32";
}

// Turning a clock off needs no wait, turning one on does. ByteWriteOfTheRunClock replaces 0x01 by
// 0x04, so UART0 stops at once and UART2 needs the second wait. In LegacyWordOfTwoBlocks,
// 0x10030008 turns on both watchdogs and both ADCs; 0x00020000 then keeps only bit 17, ADC1, hence
// 0x2.
INSTANTIATE_TEST_SUITE_P(
    SysCtl, SysCtlGating,
    ::testing::Values(
        GatingCase{"RunClockNotYetReady",
                   {Wr(kRcgcGpio, 0x21), Wait(kReady - 1)},
                   PeripheralKind::Gpio,
                   0x00},
        GatingCase{
            "RunClockReady", {Wr(kRcgcGpio, 0x21), Wait(kReady)}, PeripheralKind::Gpio, 0x21},
        GatingCase{"RunClockOffAtOnce",
                   {Wr(kRcgcGpio, 0x21), Wait(kReady), Wr(kRcgcGpio, 0x01)},
                   PeripheralKind::Gpio,
                   0x01},
        GatingCase{"OffAndOnBeforeReady",
                   {Wr(kRcgcGpio, 0x01), Wr(kRcgcGpio, 0x00), Wr(kRcgcGpio, 0x01), Wait(kReady)},
                   PeripheralKind::Gpio,
                   0x01},
        GatingCase{"ByteWriteOfTheRunClock",
                   {Wr(kRcgcUart, 0x01), Wait(kReady), WrByte(kRcgcUart, 0x04), Wait(kReady)},
                   PeripheralKind::Uart,
                   0x04},
        GatingCase{"SoftwareResetHolds",
                   {Wr(kRcgcAdc, 0x3), Wait(kReady), Wr(kSrAdc, 0x2)},
                   PeripheralKind::Adc,
                   0x1},
        GatingCase{
            "SoftwareResetReleased",
            {Wr(kRcgcAdc, 0x3), Wait(kReady), Wr(kSrAdc, 0x2), Wr(kSrAdc, 0x0), Wait(kReady)},
            PeripheralKind::Adc,
            0x3},
        GatingCase{"RunClockDuringSoftwareReset",
                   {Wr(kSrGpio, 0x1), Wr(kRcgcGpio, 0x1), Wait(kReady)},
                   PeripheralKind::Gpio,
                   0x0},
        GatingCase{
            "LegacyRunClockOn", {Wr(kRcgc2, 0x3F), Wait(kReady)}, PeripheralKind::Gpio, 0x3F},
        GatingCase{"LegacyRunClockOff",
                   {Wr(kRcgc2, 0x3F), Wait(kReady), Wr(kRcgc2, 0x30)},
                   PeripheralKind::Gpio,
                   0x30},
        GatingCase{"LegacyByteWrite",
                   {Wr(kRcgc1, 0x7), Wait(kReady), WrByte(kRcgc1, 0x2)},
                   PeripheralKind::Uart,
                   0x2},
        GatingCase{"LegacyWordOfTwoBlocks",
                   {Wr(kRcgc0, 0x10030008), Wait(kReady), Wr(kRcgc0, 0x00020000)},
                   PeripheralKind::Adc,
                   0x2},
        GatingCase{"LegacyOffOfAnotherBlock",
                   {Wr(kRcgcWd, 0x3), Wait(kReady), Wr(kRcgc0, 0x10000000)},
                   PeripheralKind::Watchdog,
                   0x2},
        GatingCase{"SleepGatingLeavesRunMode",
                   {Wr(kRcgcGpio, 0x3), Wait(kReady), Wr(kScgcGpio, 0x0), Wr(kDcgcGpio, 0x0),
                    Wr(kScgc2, 0x0), Wr(kDcgc0, 0x0)},
                   PeripheralKind::Gpio,
                   0x3},
        GatingCase{"SleepGatingAloneClocksNothing",
                   {Wr(kScgcGpio, 0x3F), Wr(kDcgcGpio, 0x3F), Wait(kReady)},
                   PeripheralKind::Gpio,
                   0x0},
        GatingCase{"SystemResetGatesEverything",
                   {Wr(kRcgcGpio, 0x3F), Wr(kRcgcUart, 0x7), Wait(kReady), Reset()},
                   PeripheralKind::Gpio,
                   0x0},
        GatingCase{"SystemResetDropsTheReadyInFlight",
                   {Wr(kRcgcUart, 0x1), Reset(), Wait(kReady)},
                   PeripheralKind::Uart,
                   0x0},
        GatingCase{"ClockedAgainAfterSystemReset",
                   {Wr(kRcgcUart, 0x1), Wait(kReady), Reset(), Wr(kRcgcUart, 0x2), Wait(kReady)},
                   PeripheralKind::Uart,
                   0x2}),
    [](const ::testing::TestParamInfo<GatingCase>& param) {
      // googletest needs these names to be unique in the suite and made of letters and digits, so
      // a case name cannot hold spaces or dashes.
      return std::string(param.param.name);
    });

// Blocks that reset or gate on a system-control write may ask clocked() from inside the
// listener: the answer already reflects that write.
TEST(SysCtlGatingListeners, ListenersSeeTheNewAnswer) {
  TestBoard board;
  SysCtlModel sysctl(board.context, DeviceOptions{});
  std::vector<bool> seen;
  sysctl.set_peripheral_reset_listener([&](PeripheralKind kind, unsigned instance) {
    seen.push_back(sysctl.clocked(kind, instance));
  });
  // The on flag is ignored because both directions must read false here: a block just enabled is
  // not ready, and one just disabled is off.
  sysctl.set_clock_gate_listener([&](PeripheralKind kind, unsigned instance, bool /*on*/) {
    seen.push_back(sysctl.clocked(kind, instance));
  });
  sysctl.write(kRcgcAdc, 4, 0x1);  // on, not ready yet
  board.scheduler.advance(kReady);
  // Proves the block was answering true, so the false recorded by the next write can only come
  // from that write having taken effect before the listener ran.
  ASSERT_TRUE(sysctl.clocked(PeripheralKind::Adc, 0));
  sysctl.write(kSrAdc, 4, 0x1);  // held in reset
  // Releasing the reset must not call the reset listener, or seen would gain a fourth entry. The
  // block then needs a fresh ready delay before it answers again.
  sysctl.write(kSrAdc, 4, 0x0);
  board.scheduler.advance(kReady);
  ASSERT_TRUE(sysctl.clocked(PeripheralKind::Adc, 0));
  sysctl.write(kRcgcAdc, 4, 0x0);  // off
  // In order: clock on but not ready, held in reset, clock off. The exact length also shows that
  // becoming ready calls neither listener.
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace quorvel::sim
