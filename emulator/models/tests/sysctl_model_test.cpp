// System control: reset values, clock frequencies for RCC/RCC2 settings, PLL and crystal
// start-up on the virtual clock, ready-after-enable, absent blocks and the legacy registers.
#include "models/sysctl_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

constexpr std::uint32_t kRis = 0x050;
constexpr std::uint32_t kImc = 0x054;
constexpr std::uint32_t kMisc = 0x058;
constexpr std::uint32_t kResc = 0x05C;
constexpr std::uint32_t kRcc = 0x060;
constexpr std::uint32_t kRcc2 = 0x070;
constexpr std::uint32_t kPllStat = 0x168;
constexpr std::uint32_t kDc2 = 0x014;
constexpr std::uint32_t kPpUart = 0x318;
constexpr std::uint32_t kSrGpio = 0x508;
constexpr std::uint32_t kRcgcGpio = 0x608;
constexpr std::uint32_t kRcgcUart = 0x618;
constexpr std::uint32_t kPrGpio = 0xA08;
constexpr std::uint32_t kPrUart = 0xA18;
constexpr std::uint32_t kRcgc2 = 0x108;

// RCC built from its fields.
struct Rcc {
  std::uint32_t xtal = 0x15;
  std::uint32_t oscsrc = 0;
  bool bypass = false;
  bool pwrdn = false;
  bool usesysdiv = true;
  std::uint32_t sysdiv = 4;
  bool moscdis = false;
  constexpr std::uint32_t word() const {
    return (moscdis ? 1u : 0u) | oscsrc << 4 | xtal << 6 | (bypass ? 1u << 11 : 0u) |
           (pwrdn ? 1u << 13 : 0u) | (usesysdiv ? 1u << 22 : 0u) | sysdiv << 23;
  }
};

struct Rcc2 {
  bool use = true;
  bool div400 = false;
  std::uint32_t sysdiv2 = 4;
  bool lsb = false;
  bool pwrdn2 = false;
  bool bypass2 = false;
  std::uint32_t oscsrc2 = 0;
  constexpr std::uint32_t word() const {
    return (use ? 1u << 31 : 0u) | (div400 ? 1u << 30 : 0u) | sysdiv2 << 23 |
           (lsb ? 1u << 22 : 0u) | (pwrdn2 ? 1u << 13 : 0u) | (bypass2 ? 1u << 11 : 0u) |
           oscsrc2 << 4;
  }
};

constexpr std::uint32_t kRcc2Reset = 0x07C06810;
constexpr Cycles kMs = 16'000;  // cycles per millisecond while on the 16 MHz PIOSC

class SysCtlTest : public ::testing::Test {
 protected:
  TestBoard board;
  DeviceOptions options;
  SysCtlModel sysctl{board.context, options};

  std::uint32_t rd(std::uint32_t offset) { return sysctl.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { sysctl.write(offset, 4, value); }
};

TEST_F(SysCtlTest, ResetState) {
  EXPECT_EQ(rd(kRcc), 0x078E3AD1u);
  EXPECT_EQ(rd(kRcc2), kRcc2Reset);
  EXPECT_EQ(rd(kPllStat), 0u);
  EXPECT_EQ(rd(kRis), 0u);
  EXPECT_EQ(sysctl.system_clock_hz(), 16'000'000u);
  EXPECT_EQ(sysctl.adc_clock_hz(), 16'000'000u);
  EXPECT_EQ(board.scheduler.pending(), 0u) << "nothing starts at reset";
}

struct ClockCase {
  const char* name;
  std::uint32_t rcc;
  std::uint32_t rcc2;
  std::uint32_t system_hz;
  std::uint32_t adc_hz;
};

class SysCtlClocks : public SysCtlTest, public ::testing::WithParamInterface<ClockCase> {};

// Each configuration is reached the careful way: the same settings with the PLL bypassed,
// then the lock, then the final word, so that no warning is due.
TEST_P(SysCtlClocks, FrequencyFromRegisters) {
  const ClockCase& c = GetParam();
  std::vector<std::uint32_t> heard;
  sysctl.set_clock_change_listener([&](std::uint32_t hz) { heard.push_back(hz); });
  const bool use_rcc2 = (c.rcc2 & (1u << 31)) != 0;
  wr(kRcc, c.rcc | 1u << 11);
  wr(kRcc2, c.rcc2 | 1u << 11);
  board.scheduler.advance(2 * kMs);
  wr(kRcc, use_rcc2 ? (c.rcc | 1u << 11) : c.rcc);
  wr(kRcc2, c.rcc2);
  EXPECT_EQ(sysctl.system_clock_hz(), c.system_hz);
  EXPECT_EQ(sysctl.adc_clock_hz(), c.adc_hz);
  ASSERT_FALSE(heard.empty() && c.system_hz != 16'000'000u);
  if (!heard.empty()) {
    EXPECT_EQ(heard.back(), c.system_hz) << "the listener hears the final frequency";
  }
  for (std::size_t i = 1; i < heard.size(); ++i) {
    EXPECT_NE(heard[i], heard[i - 1]) << "the listener hears changes only";
  }
}

constexpr std::uint32_t Bypassed(Rcc r) {
  r.bypass = true;
  return r.word();
}

INSTANTIATE_TEST_SUITE_P(
    RccAndRcc2, SysCtlClocks,
    ::testing::Values(
        ClockCase{"PioscAtReset", 0x078E3AD1, kRcc2Reset, 16'000'000, 16'000'000},
        ClockCase{"Mosc16Bypassed", Rcc{.bypass = true, .usesysdiv = false}.word(), kRcc2Reset,
                  16'000'000, 16'000'000},
        ClockCase{"Mosc16BypassedDiv4", Rcc{.bypass = true, .sysdiv = 3}.word(), kRcc2Reset,
                  4'000'000, 4'000'000},
        ClockCase{"PioscDiv4Bypassed",
                  Rcc{.oscsrc = 2, .bypass = true, .pwrdn = true, .usesysdiv = false}.word(),
                  kRcc2Reset, 4'000'000, 4'000'000},
        ClockCase{"LfioscBypassed",
                  Rcc{.oscsrc = 3, .bypass = true, .pwrdn = true, .usesysdiv = false}.word(),
                  kRcc2Reset, 30'000, 30'000},
        ClockCase{"Mosc8MhzBypassed", Rcc{.xtal = 0x0E, .bypass = true, .usesysdiv = false}.word(),
                  kRcc2Reset, 8'000'000, 8'000'000},
        ClockCase{"PllRccDiv5", Rcc{}.word(), kRcc2Reset, 40'000'000, 16'000'000},
        ClockCase{"PllRccDiv4", Rcc{.sysdiv = 3}.word(), kRcc2Reset, 50'000'000, 16'000'000},
        ClockCase{"PllRccDiv10", Rcc{.sysdiv = 9}.word(), kRcc2Reset, 20'000'000, 16'000'000},
        ClockCase{"PllFromPioscDiv5", Rcc{.oscsrc = 1}.word(), kRcc2Reset, 40'000'000, 16'000'000},
        ClockCase{"PllRcc2Div5", Bypassed(Rcc{}), Rcc2{}.word(), 40'000'000, 16'000'000},
        ClockCase{"PllRcc2Div400By10", Bypassed(Rcc{}),
                  Rcc2{.div400 = true, .sysdiv2 = 4, .lsb = true}.word(), 40'000'000, 16'000'000},
        ClockCase{"PllRcc2Div400By5", Bypassed(Rcc{}),
                  Rcc2{.div400 = true, .sysdiv2 = 2, .lsb = false}.word(), 80'000'000, 16'000'000},
        ClockCase{"Rcc2Mosc16BypassedDiv2", Rcc{.bypass = true}.word(),
                  Rcc2{.sysdiv2 = 1, .bypass2 = true}.word(), 8'000'000, 8'000'000},
        ClockCase{"Rcc2Hibernate32k", Rcc{.bypass = true, .usesysdiv = false}.word(),
                  Rcc2{.pwrdn2 = true, .bypass2 = true, .oscsrc2 = 7}.word(), 32'768, 32'768}),
    [](const ::testing::TestParamInfo<ClockCase>& param) { return param.param.name; });

TEST_F(SysCtlTest, PllLocksAfterCrystalStartAndLockTime) {
  const Cycles mosc = board.scheduler.cycles_for_seconds(SysCtlModel::kMoscStartupSeconds);
  const Cycles lock = board.scheduler.cycles_for_seconds(SysCtlModel::kPllLockSeconds);
  wr(kRcc, Bypassed(Rcc{}));  // crystal on, PLL powered, still bypassed
  board.scheduler.advance_to(mosc - 1);
  EXPECT_EQ(rd(kRis) & (1u << 8), 0u);
  board.scheduler.advance_to(mosc);
  EXPECT_EQ(rd(kRis) & (1u << 8), 1u << 8) << "MOSCPUPRIS once the crystal runs";
  board.scheduler.advance_to(mosc + lock - 1);
  EXPECT_EQ(rd(kPllStat), 0u) << "no lock before its time";
  EXPECT_EQ(rd(kRis) & (1u << 6), 0u);
  board.scheduler.advance_to(mosc + lock);
  EXPECT_EQ(rd(kPllStat), 1u);
  EXPECT_EQ(rd(kRis) & (1u << 6), 1u << 6);
  EXPECT_TRUE(sysctl.pll_locked());
}

// The LaunchPad start-up that never clears MOSCDIS: RCC picks the 16 MHz crystal, RCC2 powers
// the PLL at 400 MHz / 5, then software polls PLLLRIS. Boards lock on the crystal; so does the
// model, after the crystal start-up and lock times, with one note in the event log.
TEST_F(SysCtlTest, PllLocksOnTheCrystalWithMoscdisLeftSet) {
  const Cycles mosc = board.scheduler.cycles_for_seconds(SysCtlModel::kMoscStartupSeconds);
  const Cycles lock = board.scheduler.cycles_for_seconds(SysCtlModel::kPllLockSeconds);
  wr(kRcc, Rcc{.bypass = true, .pwrdn = true, .usesysdiv = false, .moscdis = true}.word());
  const Rcc2 launchpad{.div400 = true, .sysdiv2 = 2, .bypass2 = true};
  wr(kRcc2, launchpad.word());
  board.diagnostics.expect_warning("MOSCDIS");
  board.scheduler.advance_to(mosc + lock - 1);
  EXPECT_EQ(rd(kRis) & (1u << 6), 0u) << "no lock before its time";
  board.scheduler.advance_to(mosc + lock);
  EXPECT_EQ(rd(kRis) & (1u << 6), 1u << 6);
  EXPECT_EQ(rd(kPllStat), 1u);
  wr(kRcc2, Rcc2{.div400 = true, .sysdiv2 = 2}.word());  // BYPASS2 off
  EXPECT_EQ(sysctl.system_clock_hz(), 80'000'000u);
  EXPECT_TRUE(board.diagnostics.warnings.empty()) << "the note comes once";
}

TEST_F(SysCtlTest, PllLockInterruptAndMiscWriteOneToClear) {
  wr(kImc, 1u << 6);
  wr(kRcc, Bypassed(Rcc{.oscsrc = 1}));  // PLL from PIOSC: no crystal wait
  EXPECT_FALSE(board.interrupts.asserted(SysCtlModel::kIrq));
  board.scheduler.advance(kMs);
  EXPECT_TRUE(board.interrupts.asserted(SysCtlModel::kIrq));
  EXPECT_EQ(rd(kMisc), 1u << 6);
  wr(kMisc, 1u << 8);  // another bit: no effect on the lock flag
  EXPECT_EQ(rd(kMisc), 1u << 6);
  wr(kMisc, 1u << 6);
  EXPECT_EQ(rd(kRis) & (1u << 6), 0u);
  EXPECT_EQ(rd(kMisc), 0u);
  EXPECT_FALSE(board.interrupts.asserted(SysCtlModel::kIrq));
  EXPECT_EQ(rd(kPllStat), 1u) << "clearing the flag does not unlock the PLL";
}

TEST_F(SysCtlTest, PowerDownOrNewCrystalLosesLock) {
  wr(kRcc, Bypassed(Rcc{}));
  board.scheduler.advance(kMs);
  ASSERT_EQ(rd(kPllStat), 1u);
  Rcc other{.xtal = 0x18};  // 20 MHz crystal: the PLL locks again
  other.bypass = true;
  wr(kRcc, other.word());
  EXPECT_EQ(rd(kPllStat), 0u);
  board.scheduler.advance(kMs);
  EXPECT_EQ(rd(kPllStat), 1u);
  other.pwrdn = true;
  wr(kRcc, other.word());
  EXPECT_EQ(rd(kPllStat), 0u);
  board.scheduler.advance(kMs);
  EXPECT_EQ(rd(kPllStat), 0u) << "a powered-down PLL never locks";
}

TEST_F(SysCtlTest, LeavingBypassBeforeLockWarns) {
  wr(kRcc, Rcc{}.word());
  board.diagnostics.expect_warning("before PLLSTAT.LOCK");
  EXPECT_EQ(sysctl.system_clock_hz(), 40'000'000u);
}

TEST_F(SysCtlTest, PeripheralReadyComesAfterTheClock) {
  wr(kRcgcGpio, 0x11);  // ports A and E
  EXPECT_EQ(rd(kPrGpio), 0u);
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Gpio, 0));
  board.scheduler.advance(SysCtlModel::kReadyDelayCycles - 1);
  EXPECT_EQ(rd(kPrGpio), 0u);
  board.scheduler.advance(1);
  EXPECT_EQ(rd(kPrGpio), 0x11u);
  EXPECT_TRUE(sysctl.clocked(PeripheralKind::Gpio, 0));
  EXPECT_TRUE(sysctl.clocked(PeripheralKind::Gpio, 4));
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Gpio, 1));
  wr(kRcgcGpio, 0x10);
  EXPECT_EQ(rd(kPrGpio), 0x10u) << "gating the clock off is immediate";
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Gpio, 0));
}

TEST_F(SysCtlTest, SoftwareResetHoldsAndResetsTheBlock) {
  std::vector<std::pair<PeripheralKind, unsigned>> resets;
  sysctl.set_peripheral_reset_listener(
      [&](PeripheralKind kind, unsigned instance) { resets.emplace_back(kind, instance); });
  wr(kRcgcGpio, 0x1);
  board.scheduler.advance(10);
  wr(kSrGpio, 0x1);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0], std::make_pair(PeripheralKind::Gpio, 0u));
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Gpio, 0));
  wr(kSrGpio, 0x0);
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Gpio, 0));
  board.scheduler.advance(SysCtlModel::kReadyDelayCycles);
  EXPECT_TRUE(sysctl.clocked(PeripheralKind::Gpio, 0));
}

// A system reset puts the clock tree and the gating back to reset (the clock listener hears
// 16 MHz again, a PLL lock in progress is dropped) and records its cause in RESC, which
// software clears by writing.
TEST_F(SysCtlTest, SystemResetRestoresTheResetStateAndRecordsTheCause) {
  std::vector<std::uint32_t> heard;
  sysctl.set_clock_change_listener([&](std::uint32_t hz) { heard.push_back(hz); });
  EXPECT_EQ(rd(kResc), 0x2u) << "POR after power-up";
  wr(kResc, 0);
  wr(kRcgcGpio, 0x1);
  wr(kRcc, 0x00CE3AD1u);                // USESYSDIV with SYSDIV 1: 8 MHz
  wr(kRcc2, kRcc2Reset & ~(1u << 13));  // PLL powered: a lock starts
  ASSERT_EQ(heard, (std::vector<std::uint32_t>{8'000'000}));
  sysctl.reset(ResetCause::Software);
  EXPECT_EQ(rd(kResc), 1u << 4) << "SW";
  EXPECT_EQ(rd(kRcc), 0x078E3AD1u);
  EXPECT_EQ(rd(kRcc2), kRcc2Reset);
  EXPECT_EQ(rd(kPrGpio), 0u);
  EXPECT_EQ(sysctl.system_clock_hz(), 16'000'000u);
  EXPECT_EQ(heard, (std::vector<std::uint32_t>{8'000'000, 16'000'000}));
  board.scheduler.advance(kMs);
  EXPECT_EQ(rd(kPllStat), 0u) << "the lock in progress was dropped";
  EXPECT_EQ(rd(kPrGpio), 0u) << "the ready event in flight was dropped";
  sysctl.reset(ResetCause::Watchdog0);
  EXPECT_EQ(rd(kResc), (1u << 4) | (1u << 3)) << "causes add up until software clears them";
}

TEST(SysCtlOptions, AbsentUartIsNeverPresentOrReady) {
  TestBoard board;
  DeviceOptions options;
  options.uart_present[1] = false;
  SysCtlModel sysctl(board.context, options);
  EXPECT_EQ(sysctl.read(kPpUart, 4) & 0x7u, 0x5u);
  EXPECT_EQ(sysctl.read(kDc2, 4) & 0x7u, 0x5u);
  EXPECT_FALSE(sysctl.present(PeripheralKind::Uart, 1));
  EXPECT_TRUE(sysctl.present(PeripheralKind::Uart, 0));
  sysctl.write(kRcgcUart, 4, 0x3);
  board.scheduler.advance(100);
  EXPECT_EQ(sysctl.read(kPrUart, 4), 0x1u);
  EXPECT_TRUE(sysctl.clocked(PeripheralKind::Uart, 0));
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Uart, 1));
}

// The legacy gating registers RCGC0-2, SCGC0-2 and DCGC0-2 mirror the per-block registers of
// the blocks they have bits for, both ways: a write sets and clears the per-block bits, a read
// shows them.
struct LegacyCase {
  const char* name;
  std::uint32_t legacy;  // offset of the legacy register
  std::uint32_t value;   // written there
  std::uint32_t block;   // offset of a per-block register it reaches
  std::uint32_t expect;  // that register afterwards
};

class SysCtlLegacy : public SysCtlTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(SysCtlLegacy, WriteReachesThePerBlockRegister) {
  const LegacyCase& c = GetParam();
  wr(c.legacy, c.value);
  EXPECT_EQ(rd(c.block), c.expect);
  EXPECT_EQ(rd(c.legacy) & c.value, c.value) << "reads back";
}

INSTANTIATE_TEST_SUITE_P(
    SysCtl, SysCtlLegacy,
    ::testing::Values(LegacyCase{"Rcgc0Watchdogs", 0x100, 0x10000008, 0x600, 0x3},
                      LegacyCase{"Rcgc0Adcs", 0x100, 0x00030000, 0x638, 0x3},
                      LegacyCase{"Rcgc1Timers", 0x104, 0x000F0005, 0x604, 0xF},
                      LegacyCase{"Rcgc1Uarts", 0x104, 0x000F0005, 0x618, 0x5},
                      LegacyCase{"Rcgc2Gpio", 0x108, 0x21, 0x608, 0x21},
                      LegacyCase{"Scgc1Timer1", 0x114, 0x00020000, 0x704, 0x2},
                      LegacyCase{"Scgc0Watchdog1", 0x110, 0x10000000, 0x700, 0x2},
                      LegacyCase{"Dcgc2Gpio", 0x128, 0x3F, 0x808, 0x3F},
                      LegacyCase{"Dcgc1Uart2", 0x124, 0x4, 0x818, 0x4}),
    [](const ::testing::TestParamInfo<LegacyCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(SysCtlTest, LegacyGatingReadsThePerBlockRegisters) {
  wr(0x604, 0x3F);  // RCGCTIMER: Timer0-5
  EXPECT_EQ(rd(0x104), 0x000F0000u) << "RCGC1 holds Timer0-3 only";
  wr(0x600, 0x2);  // RCGCWD: WDT1
  EXPECT_EQ(rd(0x100) & ~0x40u, 0x10000000u);
  wr(kRcgcGpio, 0x01);
  wr(kRcgc2, rd(kRcgc2) | 0x20);  // read-modify-write through the legacy register
  EXPECT_EQ(rd(kRcgcGpio), 0x21u);
  wr(0x818, 0x7);  // DCGCUART
  EXPECT_EQ(rd(0x124), 0x7u);
}

// A block turned on through a legacy register becomes ready as through its own register, and
// turned off there it stops answering.
TEST_F(SysCtlTest, LegacyGatingClocksTheBlock) {
  wr(0x104, 1u << 17);  // RCGC1: Timer1
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Timer, 1));
  board.scheduler.advance(SysCtlModel::kReadyDelayCycles);
  EXPECT_TRUE(sysctl.clocked(PeripheralKind::Timer, 1));
  EXPECT_EQ(rd(0xA04), 0x2u) << "PRTIMER";
  wr(0x104, 0);
  EXPECT_FALSE(sysctl.clocked(PeripheralKind::Timer, 1));
  EXPECT_EQ(rd(0x604), 0u);
}

// Bits of blocks this board does not model are stored, reported once; RCGC0 resets with the
// hibernation module's clock on.
TEST_F(SysCtlTest, LegacyBitsOfUnmodelledBlocksAreStored) {
  EXPECT_EQ(rd(0x100), 0x40u);
  wr(0x104, 0x10);  // SSI0
  board.diagnostics.expect_guest_error("SSI");
  EXPECT_EQ(rd(0x104), 0x10u);
  wr(0x104, 0x11);
  EXPECT_EQ(rd(0x104), 0x11u);
  EXPECT_EQ(rd(kRcgcUart), 0x1u);
  wr(0x104, 0x80);  // not a field of RCGC1
  EXPECT_EQ(rd(0x104), 0u);
}

// Blocks that count on their own clock hear when RCGCx turns it on or off, through the
// per-block register or a legacy word.
TEST_F(SysCtlTest, ClockGateListenerHearsRunClockChanges) {
  std::vector<std::string> heard;
  sysctl.set_clock_gate_listener([&heard](PeripheralKind kind, unsigned instance, bool on) {
    heard.push_back(std::to_string(static_cast<int>(kind)) + ":" + std::to_string(instance) +
                    (on ? " on" : " off"));
  });
  wr(0x600, 0x3);  // RCGCWD
  wr(0x600, 0x2);
  wr(0x100, 0x0);  // RCGC0: WDT1 off too
  wr(0x100, 0x0);  // no change, nothing heard
  EXPECT_EQ(heard, (std::vector<std::string>{"5:0 on", "5:1 on", "5:0 off", "5:1 off"}));
}

TEST_F(SysCtlTest, UnknownOffsetsAndReadOnlyWritesAreGuestErrors) {
  EXPECT_EQ(rd(0x0A0), 0u);
  board.diagnostics.expect_guest_error("unknown offset 0x000000A0");
  wr(0x60C, 1);  // RCGCDMA: not modelled
  board.diagnostics.expect_guest_error("unknown offset 0x0000060C");
  wr(kPllStat, 1);
  board.diagnostics.expect_guest_error("read-only register PLLSTAT");
  EXPECT_EQ(rd(kPllStat), 0u);
}

TEST_F(SysCtlTest, ByteWriteMergesWithTheRegister) {
  sysctl.write(kRcc + 3, 1, 0x02);  // SYSDIV/USESYSDIV byte only
  EXPECT_EQ(rd(kRcc), (0x078E3AD1u & 0x00FFFFFFu) | 0x02000000u);
}

}  // namespace
}  // namespace quorvel::sim
