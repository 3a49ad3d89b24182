// Watchdog timers at register level: reset values of WDT0 and WDT1, the first time-out (an
// interrupt) and the second (a chip reset with RESEN) at exact cycles, reloads by ICR and LOAD,
// the sticky INTEN, the lock, WDT1 on PIOSC with its write-complete bit, across a change of the
// system clock, and the shared IRQ 18.
#include "models/watchdog_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

constexpr std::uint32_t kLoad = 0x000;
constexpr std::uint32_t kValue = 0x004;
constexpr std::uint32_t kCtl = 0x008;
constexpr std::uint32_t kIcr = 0x00C;
constexpr std::uint32_t kRis = 0x010;
constexpr std::uint32_t kMis = 0x014;
constexpr std::uint32_t kTest = 0x418;
constexpr std::uint32_t kLock = 0xC00;
constexpr std::uint32_t kPCellId0 = 0xFF0;
constexpr std::uint32_t kIntEn = 1u << 0, kResEn = 1u << 1, kIntType = 1u << 2, kWrc = 1u << 31;
constexpr unsigned kIrq = 18;

// Records each reset request with its cycle.
class RecordingChipReset final : public ChipReset {
 public:
  explicit RecordingChipReset(const Scheduler& scheduler) : scheduler_(scheduler) {}
  void reset_chip(ResetCause cause) override { requests.push_back({cause, scheduler_.now()}); }
  struct Request {
    ResetCause cause;
    Cycles at;
  };
  std::vector<Request> requests;

 private:
  const Scheduler& scheduler_;
};

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() { board.context.chip_reset = &chip_reset; }

  std::uint32_t rd(WatchdogModel& wd, std::uint32_t offset) { return wd.read(offset, 4); }
  void wr(WatchdogModel& wd, std::uint32_t offset, std::uint32_t value) {
    wd.write(offset, 4, value);
  }
  // WDT1: the next write waits for WRC, as firmware must.
  void settle() { board.scheduler.advance(1000); }

  TestBoard board;
  RecordingChipReset chip_reset{board.scheduler};
  SharedIrqLine irq{board.interrupts, WatchdogModel::kIrq};
  WatchdogModel wdt0{board.context, 0, irq};
  WatchdogModel wdt1{board.context, 1, irq};
};

TEST_F(WatchdogTest, ResetValues) {
  EXPECT_EQ(wdt0.base(), 0x40000000u);
  EXPECT_EQ(wdt1.base(), 0x40001000u);
  for (WatchdogModel* wd : {&wdt0, &wdt1}) {
    SCOPED_TRACE(wd->index());
    EXPECT_EQ(rd(*wd, kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(rd(*wd, kValue), 0xFFFFFFFFu);
    EXPECT_EQ(rd(*wd, kRis), 0u);
    EXPECT_EQ(rd(*wd, kLock), 0u) << "unlocked after reset";
    EXPECT_EQ(rd(*wd, kPCellId0), 0x0Du);
    EXPECT_TRUE(wd->read_has_side_effects(kValue)) << "a counter that moves with time";
  }
  EXPECT_EQ(rd(wdt0, kCtl), 0u);
  EXPECT_EQ(rd(wdt1, kCtl), kWrc) << "no write in progress";
}

// LOAD 1000 on the system clock: the first time-out 1000 cycles after INTEN (the interrupt,
// the counter reloaded), the second 1000 later resets the chip with RESEN, as WDT0.
TEST_F(WatchdogTest, FirstTimeOutInterruptsSecondResetsTheChip) {
  wr(wdt0, kLoad, 1000);
  wr(wdt0, kCtl, kIntEn | kResEn);
  const Cycles start = board.scheduler.now();
  EXPECT_TRUE(wdt0.counting());
  board.scheduler.advance_to(start + 999);
  EXPECT_EQ(rd(wdt0, kValue), 1u);
  EXPECT_EQ(rd(wdt0, kRis), 0u);
  EXPECT_FALSE(board.interrupts.asserted(kIrq));
  board.scheduler.advance_to(start + 1000);
  EXPECT_EQ(rd(wdt0, kRis), 1u);
  EXPECT_EQ(rd(wdt0, kMis), 1u);
  EXPECT_TRUE(board.interrupts.asserted(kIrq));
  EXPECT_EQ(rd(wdt0, kValue), 1000u) << "reloaded from LOAD at the time-out";
  EXPECT_TRUE(chip_reset.requests.empty());
  board.scheduler.advance_to(start + 1999);
  EXPECT_TRUE(chip_reset.requests.empty());
  board.scheduler.advance_to(start + 2000);
  ASSERT_EQ(chip_reset.requests.size(), 1u);
  EXPECT_EQ(chip_reset.requests[0].cause, ResetCause::Watchdog0);
  EXPECT_EQ(chip_reset.requests[0].at, start + 2000);
}

TEST_F(WatchdogTest, WithoutResenTheSecondTimeOutOnlyReloads) {
  wr(wdt0, kLoad, 500);
  wr(wdt0, kCtl, kIntEn);
  board.scheduler.advance(Cycles{5} * 500);
  EXPECT_TRUE(chip_reset.requests.empty());
  EXPECT_EQ(rd(wdt0, kRis), 1u);
  EXPECT_EQ(rd(wdt0, kValue), 500u) << "the fifth time-out just reloaded";
}

// Feeding the watchdog: ICR clears the time-out and reloads, so the next time-out is a first
// one again (an interrupt, no reset); LOAD written while counting restarts the count from it.
TEST_F(WatchdogTest, IcrAndLoadReload) {
  wr(wdt0, kLoad, 1000);
  wr(wdt0, kCtl, kIntEn | kResEn);
  const Cycles start = board.scheduler.now();
  board.scheduler.advance_to(start + 1500);
  wr(wdt0, kIcr, 0);  // any value
  EXPECT_EQ(rd(wdt0, kRis), 0u);
  EXPECT_FALSE(board.interrupts.asserted(kIrq));
  EXPECT_EQ(rd(wdt0, kValue), 1000u);
  board.scheduler.advance_to(start + 2499);
  EXPECT_EQ(rd(wdt0, kRis), 0u);
  board.scheduler.advance_to(start + 2500);
  EXPECT_EQ(rd(wdt0, kRis), 1u);
  EXPECT_TRUE(chip_reset.requests.empty()) << "the time-out after a clear is a first one";
  board.scheduler.advance_to(start + 2700);
  wr(wdt0, kLoad, 300);
  EXPECT_EQ(rd(wdt0, kValue), 300u);
  board.scheduler.advance_to(start + 2999);
  EXPECT_TRUE(chip_reset.requests.empty());
  board.scheduler.advance_to(start + 3000);
  ASSERT_EQ(chip_reset.requests.size(), 1u) << "300 cycles after the LOAD write";
}

// The counter runs only once INTEN is set; LOAD is held in VALUE before. A LOAD of 0 times
// out at once; reloaded at that time-out it times out again one clock later.
TEST_F(WatchdogTest, CountingStartsWithIntenAndLoadZeroTimesOutAtOnce) {
  wr(wdt0, kLoad, 200);
  board.scheduler.advance(1000);
  EXPECT_EQ(rd(wdt0, kValue), 200u);
  EXPECT_FALSE(wdt0.counting());
  EXPECT_EQ(board.scheduler.pending(), 0u);
  wr(wdt0, kCtl, kIntEn | kResEn);
  const Cycles start = board.scheduler.now();
  board.scheduler.advance(50);
  EXPECT_EQ(rd(wdt0, kValue), 150u);
  wr(wdt0, kLoad, 0);
  board.scheduler.advance(0);
  EXPECT_EQ(rd(wdt0, kRis), 1u) << "an interrupt at once";
  EXPECT_TRUE(chip_reset.requests.empty());
  board.scheduler.advance(1);
  ASSERT_EQ(chip_reset.requests.size(), 1u);
  EXPECT_EQ(chip_reset.requests[0].at, start + 51);
}

TEST_F(WatchdogTest, IntenStaysSetUntilReset) {
  wr(wdt0, kCtl, kIntEn);
  wr(wdt0, kCtl, kResEn);
  EXPECT_EQ(rd(wdt0, kCtl), kIntEn | kResEn);
  wr(wdt0, kCtl, 0);
  EXPECT_EQ(rd(wdt0, kCtl), kIntEn) << "RESEN clears, INTEN does not";
  EXPECT_TRUE(wdt0.counting());
  wdt0.reset();
  EXPECT_EQ(rd(wdt0, kCtl), 0u);
  EXPECT_FALSE(wdt0.counting());
  EXPECT_EQ(board.scheduler.pending(), 0u) << "no time-out left over from before the reset";
}

// Locked, LOAD, CTL and ICR ignore writes (each a warning), TEST does not; any value but the
// key locks, the key unlocks.
TEST_F(WatchdogTest, LockGuardsLoadCtlAndIcr) {
  wr(wdt0, kLoad, 1000);
  wr(wdt0, kCtl, kIntEn);
  wr(wdt0, kLock, 0);
  EXPECT_EQ(rd(wdt0, kLock), 1u);
  board.scheduler.advance(1000);
  ASSERT_EQ(rd(wdt0, kRis), 1u);
  wr(wdt0, kIcr, 1);
  board.diagnostics.expect_warning("WDTICR ignored: the watchdog is locked");
  EXPECT_EQ(rd(wdt0, kRis), 1u);
  wr(wdt0, kLoad, 5);
  board.diagnostics.expect_warning("WDTLOAD ignored");
  EXPECT_EQ(rd(wdt0, kLoad), 1000u);
  wr(wdt0, kCtl, kIntEn | kResEn);
  board.diagnostics.expect_warning("WDTCTL ignored");
  EXPECT_EQ(rd(wdt0, kCtl), kIntEn);
  wr(wdt0, kTest, 1u << 8);
  EXPECT_EQ(rd(wdt0, kTest), 1u << 8) << "TEST is not locked";
  wr(wdt0, kLock, 0x1ACCE550);
  EXPECT_EQ(rd(wdt0, kLock), 1u) << "a wrong key locks";
  wr(wdt0, kLock, WatchdogModel::kUnlockKey);
  EXPECT_EQ(rd(wdt0, kLock), 0u);
  wr(wdt0, kIcr, 1);
  EXPECT_EQ(rd(wdt0, kRis), 0u);
}

// WDT1 counts PIOSC (16 MHz) whatever the system clock: at 80 MHz, five cycles a count. WRC is
// clear from each write for four PIOSC clocks; a write before that is a warning.
TEST_F(WatchdogTest, Wdt1CountsPioscAndShowsWriteComplete) {
  board.clocks.system_hz = 80'000'000;
  wr(wdt1, kLoad, 1000);
  EXPECT_EQ(rd(wdt1, kCtl) & kWrc, 0u) << "the write is in progress";
  board.scheduler.advance(19);
  EXPECT_EQ(rd(wdt1, kCtl) & kWrc, 0u);
  board.scheduler.advance(1);
  EXPECT_EQ(rd(wdt1, kCtl) & kWrc, kWrc) << "4 PIOSC clocks = 20 cycles at 80 MHz";
  wr(wdt1, kCtl, kIntEn | kResEn);
  const Cycles start = board.scheduler.now();
  wr(wdt1, kTest, 0);
  board.diagnostics.expect_warning("WRC clear");
  board.scheduler.advance_to(start + 2500);
  EXPECT_EQ(rd(wdt1, kValue), 500u);
  board.scheduler.advance_to(start + 4999);
  EXPECT_EQ(rd(wdt1, kRis), 0u);
  board.scheduler.advance_to(start + 5000);
  EXPECT_EQ(rd(wdt1, kRis), 1u);
  EXPECT_TRUE(board.interrupts.asserted(kIrq));
  board.scheduler.advance_to(start + 10'000);
  ASSERT_EQ(chip_reset.requests.size(), 1u);
  EXPECT_EQ(chip_reset.requests[0].cause, ResetCause::Watchdog1);
  EXPECT_EQ(chip_reset.requests[0].at, start + 10'000);
}

// Half-way through its count the system clock drops from 80 to 16 MHz: WDT1's remaining 500
// PIOSC clocks take 500 cycles now; WDT0 keeps counting cycles.
TEST_F(WatchdogTest, Wdt1KeepsItsScheduleAcrossAClockChange) {
  board.clocks.system_hz = 80'000'000;
  board.scheduler.set_hz(80'000'000);
  wr(wdt1, kLoad, 1000);
  settle();
  wr(wdt1, kCtl, kIntEn);
  wr(wdt0, kLoad, 4000);
  wr(wdt0, kCtl, kIntEn);
  const Cycles start = board.scheduler.now();
  board.scheduler.advance_to(start + 2500);
  board.clocks.system_hz = 16'000'000;
  board.scheduler.set_hz(16'000'000);
  wdt0.clock_changed();
  wdt1.clock_changed();
  EXPECT_EQ(rd(wdt1, kValue), 500u);
  EXPECT_EQ(rd(wdt0, kValue), 1500u);
  board.scheduler.advance_to(start + 2999);
  EXPECT_EQ(rd(wdt1, kRis), 0u);
  board.scheduler.advance_to(start + 3000);
  EXPECT_EQ(rd(wdt1, kRis), 1u);
  board.scheduler.advance_to(start + 3999);
  EXPECT_EQ(rd(wdt0, kRis), 0u);
  board.scheduler.advance_to(start + 4000);
  EXPECT_EQ(rd(wdt0, kRis), 1u);
}

// Both watchdogs share IRQ 18: the line stays up until the last time-out is cleared.
TEST_F(WatchdogTest, BothWatchdogsShareIrq18) {
  wr(wdt0, kLoad, 100);
  wr(wdt1, kLoad, 100);
  settle();
  wr(wdt0, kCtl, kIntEn);
  wr(wdt1, kCtl, kIntEn);
  board.scheduler.advance(1000);
  ASSERT_EQ(rd(wdt0, kRis) & rd(wdt1, kRis), 1u);
  EXPECT_TRUE(board.interrupts.asserted(kIrq));
  wr(wdt0, kIcr, 0);
  EXPECT_TRUE(board.interrupts.asserted(kIrq)) << "WDT1 still times out";
  wr(wdt1, kIcr, 0);
  EXPECT_FALSE(board.interrupts.asserted(kIrq));
}

// What the model does not do is said once: the NMI type.
TEST_F(WatchdogTest, NmiTypeIsReportedOnceAndRaisesIrq18) {
  wr(wdt0, kCtl, kIntEn | kIntType);
  board.diagnostics.expect_guest_error("INTTYPE");
  wr(wdt0, kCtl, kIntEn | kIntType);
  wr(wdt0, kLoad, 10);
  board.scheduler.advance(10);
  EXPECT_TRUE(board.interrupts.asserted(kIrq)) << "NMI not modelled: IRQ 18 is raised";
}

// RCGCWD gating the clock off stops the count where it stands; turned on again, it goes on from
// there. WDT1 (PIOSC) stops as well.
TEST_F(WatchdogTest, GatedClockStopsTheCount) {
  wr(wdt0, kLoad, 1000);
  wr(wdt0, kCtl, kIntEn | kResEn);
  const Cycles start = board.scheduler.now();
  board.scheduler.advance_to(start + 400);
  wdt0.set_clock_running(false);
  board.scheduler.advance_to(start + 5000);
  EXPECT_EQ(rd(wdt0, kValue), 600u);
  EXPECT_EQ(rd(wdt0, kRis), 0u) << "no time-out while the clock is off";
  wdt0.set_clock_running(true);
  board.scheduler.advance_to(start + 5599);
  EXPECT_EQ(rd(wdt0, kRis), 0u);
  board.scheduler.advance_to(start + 5600);
  EXPECT_EQ(rd(wdt0, kRis), 1u) << "the remaining 600 clocks after the clock came back";

  board.clocks.system_hz = 80'000'000;
  wr(wdt1, kLoad, 100);
  settle();
  wr(wdt1, kCtl, kIntEn);
  const Cycles start1 = board.scheduler.now();
  board.scheduler.advance_to(start1 + 250);  // 50 PIOSC clocks
  wdt1.set_clock_running(false);
  board.scheduler.advance_to(start1 + 10'000);
  EXPECT_EQ(rd(wdt1, kValue), 50u);
  wdt1.set_clock_running(true);
  board.scheduler.advance_to(start1 + 10'249);
  EXPECT_EQ(rd(wdt1, kRis), 0u);
  board.scheduler.advance_to(start1 + 10'250);
  EXPECT_EQ(rd(wdt1, kRis), 1u);
}

}  // namespace
}  // namespace quorvel::sim
