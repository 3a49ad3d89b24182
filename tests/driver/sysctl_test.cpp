// System control driver on the register fake: the clock bring-up sequence and its lock wait,
// the frequency derived from RCC values and from RCC2 values that override them, peripheral
// clock enables with their ready poll, and the present check. Expected register values are
// written out from the register facts.
#include "driverlib/sysctl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driverlib/interrupt.h"
#include "register_fake.h"

namespace quorvel::driver_test {
namespace {

// With the fake's default lock behaviour this asks for the 200 MHz PLL output divided by 5, so the
// tests below that use it expect 40000000 Hz when the lock succeeds and the 16 MHz crystal divided
// by 5 when it does not.
constexpr uint32_t kBringUpConfig =
    SYSCTL_SYSDIV_5 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN;
constexpr uint32_t kRccReset = 0x078E3AD1;
constexpr uint32_t kBypass = 0x00000800;
constexpr uint32_t kPwrdn = 0x00002000;
constexpr uint32_t kUsercc2 = 0x80000000;

// Keeps only the writes to the three clock registers, in the order they were made, so a whole
// sequence can be compared at once. MISC is included because the place of the lock-status clear,
// before the PLL is powered, is part of that sequence.
std::vector<Access> ClockWrites(const RegisterFake& fake) {
  std::vector<Access> out;
  for (const Access& a : fake.Writes()) {
    if (a.address == addr::kRcc || a.address == addr::kRcc2 || a.address == addr::kMisc) {
      out.push_back(a);
    }
  }
  return out;
}

TEST(SysCtlClockSet, BringUpSequenceFromReset) {
  RegisterFake fake;
  SysCtlClockSet(kBringUpConfig);

  // Reset RCC 0x078E3AD1: PIOSC, 6 MHz crystal code, bypassed, PLL off, MOSC off.
  const std::vector<Access> expected = {
      Write(addr::kRcc, 0x078E3AD1),   // bypass set and USESYSDIV clear (already so at reset)
      Write(addr::kRcc2, 0x07C06810),  // USERCC2 clear
      Write(addr::kMisc, 0x00000040),  // stale PLL-lock status cleared, by itself
      Write(addr::kRcc, 0x078E1D40),   // MOSC on, XTAL 16 MHz, OSCSRC main, PLL powered
      Write(addr::kRcc, 0x024E1D40),   // SYSDIV 4 with USESYSDIV, still bypassed
      Write(addr::kRcc, 0x024E1540),   // PLL locked: bypass off
  };
  // The comparison is exact in order, values and count, so merging two RCC steps or adding a
  // harmless extra write to one of these registers also fails here.
  EXPECT_EQ(ClockWrites(fake), expected);
  EXPECT_EQ(fake.Peek(addr::kRcc), 0x024E1540u);
  EXPECT_EQ(fake.Peek(addr::kRcc2) & kUsercc2, 0u);
  EXPECT_EQ(fake.ReadCount(addr::kMisc), 0u) << "MISC is write-1-to-clear: never read back";

  // The switch to the PLL comes right after a poll that saw it locked.
  const auto& log = fake.Log();
  // Stops the test here, as log.size() - 2 would wrap around on a shorter log.
  ASSERT_GE(log.size(), 2u);
  // The last entry is the RCC write that drops the bypass, so the one before it must be the status
  // read that saw the lock: bit 0 in PLLSTAT or 0x40 in RIS. Even a re-read of RCC between the two
  // would fail this.
  const Access& last_poll = log[log.size() - 2];
  EXPECT_EQ(last_poll.op, Op::kRead);
  EXPECT_TRUE((last_poll.address == addr::kPllstat && last_poll.value == 1) ||
              (last_poll.address == addr::kRis && last_poll.value == 0x40))
      << last_poll;
  // Stays last: its own register reads are appended to the log, which would shift the tail looked
  // at above and could reallocate the vector that last_poll refers into.
  EXPECT_EQ(SysCtlClockGet(), 40000000u);
}

// In the single-register cases the other register does not show the lock, so a wait that watched
// just one of them would time out in some case, keep the bypass and report 3200000 Hz. The large
// poll counts also set a floor on how soon the wait may give up.
TEST(SysCtlClockSet, LocksFromEitherStatusRegister) {
  struct Case {
    LockReport report;
    unsigned polls;
  };
  const Case cases[] = {{LockReport::kBoth, 1},
                        {LockReport::kPllstatOnly, 7},
                        {LockReport::kRisOnly, 7},
                        {LockReport::kPllstatOnly, 5000},
                        {LockReport::kRisOnly, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lock after " + std::to_string(c.polls) + " polls, report " +
                 std::to_string(static_cast<int>(c.report)));
    // Built inside the loop so that each case starts from reset values and an empty log, and the
    // previous fake is gone before the next one is made.
    RegisterFake fake;
    fake.SetPllLock(c.polls, c.report);
    SysCtlClockSet(kBringUpConfig);
    EXPECT_EQ(fake.Peek(addr::kRcc) & kBypass, 0u);
    EXPECT_EQ(SysCtlClockGet(), 40000000u);
  }
}

TEST(SysCtlClockSet, PllThatNeverLocksLeavesTruthfulBypassedClock) {
  RegisterFake fake;
  fake.SetPllLock(std::nullopt);
  SysCtlClockSet(kBringUpConfig);

  // The wait gives up: the system stays on the oscillator through the divider, 16 MHz / 5.
  EXPECT_NE(fake.Peek(addr::kRcc) & kBypass, 0u);
  // The range pins the wait as bounded without fixing its exact length: it may not give up before
  // 1000 reads of PLLSTAT nor go past 65536.
  const size_t polls = fake.ReadCount(addr::kPllstat);
  EXPECT_GE(polls, 1000u);
  EXPECT_LE(polls, 0x10000u);
  EXPECT_EQ(fake.Log().back().op, Op::kRead) << "no write after the last poll";
  // The rate is worked out from the registers and not from the requested configuration. RCC still
  // selects the crystal with SYSDIV 4 and bypass set, which gives 16000000 / 5. It is called after
  // the log checks because it adds reads of its own.
  EXPECT_EQ(SysCtlClockGet(), 3200000u);
}

TEST(SysCtlClockSet, OscillatorConfigsPowerThePllDownAndDoNotWait) {
  struct Case {
    uint32_t config;
    uint32_t hz;
  };
  const Case cases[] = {
      {SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN, 16000000},
      {SYSCTL_SYSDIV_4 | SYSCTL_USE_OSC | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN, 4000000},
      {SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_INT, 16000000},
      {SYSCTL_SYSDIV_16 | SYSCTL_USE_OSC | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_INT, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("config " + std::to_string(c.config));
    RegisterFake fake;
    SysCtlClockSet(c.config);
    const uint32_t rcc = fake.Peek(addr::kRcc);
    EXPECT_NE(rcc & kBypass, 0u);
    EXPECT_NE(rcc & kPwrdn, 0u);
    // With the PLL powered down no lock can arrive, so a poll here would only run to its limit and
    // delay each oscillator setup.
    EXPECT_EQ(fake.ReadCount(addr::kPllstat) + fake.ReadCount(addr::kRis), 0u);
    EXPECT_EQ(SysCtlClockGet(), c.hz);
  }
}

TEST(SysCtlClockSet, TakesBackAnRcc2Override) {
  RegisterFake fake;
  // RCC2 in charge: DIV400, SYSDIV2 = 2 (80 MHz) from the PLL.
  fake.Poke(addr::kRcc2, kUsercc2 | 0x40000000 | (2u << 23));
  SysCtlClockSet(kBringUpConfig);

  // RCC must be bypassed first because clearing USERCC2 hands control back to the RCC fields at
  // once, whatever source and divisor they hold at that moment.
  const std::vector<Access> writes = ClockWrites(fake);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, addr::kRcc) << "RCC is bypassed before RCC2 lets go";
  // Only USERCC2 goes: 0xC1000000 becomes 0x41000000. DIV400 and SYSDIV2 keep their values but no
  // longer count, which the 40 MHz result below confirms.
  EXPECT_EQ(writes[1], Write(addr::kRcc2, 0x40000000u | (2u << 23)));
  EXPECT_EQ(SysCtlClockGet(), 40000000u);
}

// RCC field builders, so the table below reads as configurations.
constexpr uint32_t Rcc(uint32_t oscsrc, uint32_t xtal, bool bypass, bool usesysdiv,
                       uint32_t sysdiv) {
  // The sysdiv argument is the raw field, one less than the divisor, so 4 means divide by 5. PWRDN
  // follows bypass, so a row that wants the PLL selected but powered down has to OR kPwrdn in
  // itself.
  return (oscsrc << 4) | (xtal << 6) | (bypass ? kBypass : 0) | (usesysdiv ? 0x400000u : 0) |
         (sysdiv << 23) | (bypass ? kPwrdn : 0);
}
// USERCC2 is set in each value built here. Without DIV400 the divisor is sysdiv2 + 1; with it the
// LSB joins in and the divisor is 2 * sysdiv2 + lsb + 1, so (4, true) gives 10 and (63, true)
// gives 128. Unlike Rcc(), bypass2 does not bring PWRDN along.
constexpr uint32_t Rcc2(uint32_t oscsrc2, bool bypass2, bool div400, uint32_t sysdiv2, bool lsb) {
  return kUsercc2 | (oscsrc2 << 4) | (bypass2 ? kBypass : 0) | (div400 ? 0x40000000u : 0) |
         (sysdiv2 << 23) | (lsb ? 0x400000u : 0);
}

TEST(SysCtlClockGet, DerivesFrequencyFromRcc) {
  struct Case {
    const char* what;
    uint32_t rcc;
    uint32_t hz;
  };
  // PLL rows start from 200 MHz whatever the crystal or source, while bypassed rows start from the
  // oscillator itself. Division truncates: 14318180 / 3 gives 4772726. An expected 0 marks a
  // setting from which no frequency can be derived.
  const Case cases[] = {
      {"reset: PIOSC, bypassed, undivided", kRccReset, 16000000},
      {"bring-up: PLL 200 MHz / 5", 0x024E1540, 40000000},
      {"PLL / 4", Rcc(0, 0x15, false, true, 3), 50000000},
      {"PLL / 10", Rcc(0, 0x15, false, true, 9), 20000000},
      {"PLL / 16", Rcc(0, 0x15, false, true, 15), 12500000},
      {"PLL fed by PIOSC / 5", Rcc(1, 0x15, false, true, 4), 40000000},
      {"MOSC 16 MHz bypassed / 5", 0x024E1D40, 3200000},
      {"MOSC 25 MHz bypassed / 2", Rcc(0, 0x1A, true, true, 1), 12500000},
      {"MOSC 14.31818 MHz bypassed / 3", Rcc(0, 0x14, true, true, 2), 4772726},
      {"divisor ignored without USESYSDIV", Rcc(0, 0x15, true, false, 7), 16000000},
      {"PIOSC bypassed", Rcc(1, 0x15, true, false, 0), 16000000},
      {"PIOSC / 4 bypassed", Rcc(2, 0x15, true, false, 0), 4000000},
      {"LFIOSC bypassed", Rcc(3, 0x15, true, false, 0), 30000},
      {"reserved crystal code below the table", Rcc(0, 0x05, true, false, 0), 0},
      {"reserved crystal code above the table", Rcc(0, 0x1B, true, false, 0), 0},
      {"largest crystal code", Rcc(0, 0x1F, true, false, 0), 0},
      {"PLL selected but powered down", Rcc(0, 0x15, false, true, 4) | kPwrdn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterFake fake;
    // Poke leaves no log entry, so the Writes() check below sees the driver's accesses alone and
    // proves that asking for the frequency changes no register.
    fake.Poke(addr::kRcc, c.rcc);
    EXPECT_EQ(SysCtlClockGet(), c.hz);
    EXPECT_TRUE(fake.Writes().empty());
  }
}

TEST(SysCtlClockGet, EveryCrystalCodeGivesItsCrystal) {
  // RCC.XTAL codes 0x06..0x1A and their crystals, from the register facts.
  constexpr uint32_t kCrystalHz[] = {
      4000000,  4096000,  4915200,  5000000,  5120000,  6000000,  6144000,
      7372800,  8000000,  8192000,  10000000, 12000000, 12288000, 13560000,
      14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
  };
  // Both ends are inclusive, giving 21 codes for the 21 table entries; the index is code - 0x06,
  // so 0x15 lands on entry 15, 16 MHz.
  for (uint32_t code = 0x06; code <= 0x1A; ++code) {
    SCOPED_TRACE("crystal code " + std::to_string(code));
    RegisterFake fake;
    // Bypassed and without USESYSDIV, the result is the bare crystal frequency, with neither PLL
    // nor divisor in the way.
    fake.Poke(addr::kRcc, Rcc(0, code, true, false, 0));
    EXPECT_EQ(SysCtlClockGet(), kCrystalHz[code - 0x06]);
  }
}

TEST(SysCtlClockGet, Rcc2OverridesSourceBypassPowerAndDivisor) {
  // RCC keeps the crystal and USESYSDIV; everything else comes from RCC2 while USERCC2 is set.
  constexpr uint32_t kRccPiosc = Rcc(1, 0x15, true, true, 0);  // bypassed, PLL off, USESYSDIV
  constexpr uint32_t kRccPll = Rcc(0, 0x1A, false, true, 9);   // 25 MHz crystal, PLL / 10
  // USESYSDIV is clear, which switches off RCC2's divisor as well: SYSDIV2 = 4 on the 16 MHz
  // source still gives 16000000 and not 3200000.
  constexpr uint32_t kRccUndivided = Rcc(0, 0x15, false, false, 0);
  struct Case {
    const char* what;
    uint32_t rcc;
    uint32_t rcc2;
    uint32_t hz;
  };
  // Each row sets RCC to disagree with RCC2 where it matters, so reading a field from the wrong
  // register changes the result. For example, 400 MHz with SYSDIV2 = 1 and LSB 0 is divided by 3
  // and truncated to 133333333. The last row clears USERCC2 and falls back to RCC's PLL / 10.
  const Case cases[] = {
      {"PLL 200 MHz / 5", kRccPiosc, Rcc2(0, false, false, 4, false), 40000000},
      {"DIV400: 400 MHz / 10", kRccPiosc, Rcc2(0, false, true, 4, true), 40000000},
      {"DIV400: 400 MHz / 5", kRccPiosc, Rcc2(0, false, true, 2, false), 80000000},
      {"DIV400: 400 MHz / 3", kRccPiosc, Rcc2(0, false, true, 1, false), 133333333},
      {"DIV400: largest divisor 128", kRccPiosc, Rcc2(0, false, true, 63, true), 3125000},
      {"SYSDIV2LSB unused without DIV400", kRccPiosc, Rcc2(0, false, false, 4, true), 40000000},
      {"SYSDIV2 wider than SYSDIV: / 40", kRccPiosc, Rcc2(0, false, false, 39, false), 5000000},
      {"PLL powered down by PWRDN2", kRccPiosc, Rcc2(0, false, false, 4, false) | kPwrdn, 0},
      {"RCC's bypass and PWRDN do not count", kRccPiosc | kPwrdn, Rcc2(0, false, false, 1, false),
       100000000},
      {"crystal from RCC, bypassed / 2", kRccPll, Rcc2(0, true, false, 1, false), 12500000},
      {"bypassed with DIV400: 16 MHz / 4", kRccPll, Rcc2(1, true, true, 1, true), 4000000},
      {"divisor unused without RCC's USESYSDIV", kRccUndivided, Rcc2(1, true, false, 4, false),
       16000000},
      {"PIOSC / 4", kRccUndivided, Rcc2(2, true, false, 0, false), 4000000},
      {"LFIOSC", kRccUndivided, Rcc2(3, true, false, 0, false), 30000},
      {"reserved source 4", kRccUndivided, Rcc2(4, true, false, 0, false), 0},
      {"reserved source 5", kRccUndivided, Rcc2(5, true, false, 0, false), 0},
      {"reserved source 6", kRccUndivided, Rcc2(6, true, false, 0, false), 0},
      {"32.768 kHz oscillator", kRccUndivided, Rcc2(7, true, false, 0, false), 32768},
      {"32.768 kHz oscillator / 2", kRccPiosc, Rcc2(7, true, false, 1, false), 16384},
      {"RCC2 not in charge: RCC alone", kRccPll, Rcc2(7, true, true, 0, false) & ~kUsercc2,
       20000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterFake fake;
    fake.Poke(addr::kRcc, c.rcc);
    fake.Poke(addr::kRcc2, c.rcc2);
    EXPECT_EQ(SysCtlClockGet(), c.hz);
    EXPECT_TRUE(fake.Writes().empty());
  }
}

TEST(SysCtlPeripheralEnable, SetsClockBitThenPollsReady) {
  struct Case {
    uint32_t peripheral;
    uint32_t rcgc;
    uint32_t pr;
    uint32_t bit;
  };
  const Case cases[] = {
      {SYSCTL_PERIPH_GPIOA, addr::kRcgcGpio, addr::kPrGpio, 1u << 0},
      {SYSCTL_PERIPH_GPIOE, addr::kRcgcGpio, addr::kPrGpio, 1u << 4},
      {SYSCTL_PERIPH_UART0, addr::kRcgcUart, addr::kPrUart, 1u << 0},
      {SYSCTL_PERIPH_UART2, addr::kRcgcUart, addr::kPrUart, 1u << 2},
      {SYSCTL_PERIPH_ADC0, addr::kRcgcAdc, addr::kPrAdc, 1u << 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("peripheral " + std::to_string(c.peripheral));
    RegisterFake fake;
    // Ready shows on the fourth read of PR, which fixes the log length below: one RCGC read, one
    // RCGC write and four polls.
    fake.SetReadyDelay(4);
    // The enable must OR its bit in: UART2 turns 0x02 into 0x06, whereas a plain store of 0x04
    // would stop the clock of the other instance.
    fake.Poke(c.rcgc, 0x02);  // another instance already clocked
    SysCtlPeripheralEnable(c.peripheral);

    const auto& log = fake.Log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], Read(c.rcgc, 0x02));
    EXPECT_EQ(log[1], Write(c.rcgc, 0x02 | c.bit));
    for (size_t i = 2; i < log.size(); ++i) {
      EXPECT_EQ(log[i].op, Op::kRead);
      EXPECT_EQ(log[i].address, c.pr);
    }
    EXPECT_NE(log.back().value & c.bit, 0u) << "returns only once ready";
  }
}

TEST(SysCtlPeripheralEnable, AlreadyEnabledPeripheralStaysEnabled) {
  RegisterFake fake;
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  // A second enable must set the bit again rather than toggle it, and must not touch its
  // neighbours.
  EXPECT_EQ(fake.Peek(addr::kRcgcGpio), 1u);
}

TEST(SysCtlPeripheralEnable, AbsentPeripheralEndsTheBoundedPoll) {
  RegisterFake fake;
  // PR never reports a peripheral that is missing from PP, so the poll needs its own limit or the
  // call would hang.
  fake.Poke(addr::kPpUart, 0x01);  // only UART0 exists
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART2);
  const size_t polls = fake.ReadCount(addr::kPrUart);
  EXPECT_GE(polls, 16u);
  EXPECT_LE(polls, 0x1000u);
}

TEST(SysCtlPeripheral, MalformedIdentifiersTouchNothing) {
  // A well-formed identifier has 0xf000 in its upper half, the register offset in bits 15:8 and
  // the bit number in bits 7:0. Bit 32 does not exist in a 32-bit register, and an unaligned
  // offset would address no register at all.
  const uint32_t identifiers[] = {
      0x00000800,  // no 0xf000 tag
      0xf0010800,  // bits 23:16 set
      0xf0000820,  // bit 32
      0xf0000901,  // register offset not word-aligned
      0xf0000a1f,  // offset not word-aligned, bit 31
  };
  for (uint32_t id : identifiers) {
    SCOPED_TRACE("identifier " + std::to_string(id));
    RegisterFake fake;
    SysCtlPeripheralEnable(id);
    EXPECT_FALSE(SysCtlPeripheralPresent(id));
    // The log holds reads too, so a rejected identifier may not even cause a probe.
    EXPECT_TRUE(fake.Log().empty());
  }
}

TEST(SysCtlPeripheralPresent, ReadsOnlyThePresentBit) {
  RegisterFake fake;
  // 0x05 has bits 0 and 2 set, so UART0 and UART2 exist and UART1 between them does not.
  fake.Poke(addr::kPpUart, 0x05);
  EXPECT_TRUE(SysCtlPeripheralPresent(SYSCTL_PERIPH_UART0));
  EXPECT_FALSE(SysCtlPeripheralPresent(SYSCTL_PERIPH_UART1));
  EXPECT_TRUE(SysCtlPeripheralPresent(SYSCTL_PERIPH_UART2));
  fake.Poke(addr::kPpAdc, 0x02);
  EXPECT_FALSE(SysCtlPeripheralPresent(SYSCTL_PERIPH_ADC0));
  EXPECT_TRUE(SysCtlPeripheralPresent(SYSCTL_PERIPH_ADC1));
  for (const Access& a : fake.Log()) {
    EXPECT_EQ(a.op, Op::kRead) << a;
    EXPECT_TRUE(a.address == addr::kPpUart || a.address == addr::kPpAdc) << a;
  }
  // Five calls, five reads: each check costs a single read of its PP register.
  EXPECT_EQ(fake.Log().size(), 5u);
}

TEST(SysCtlDelay, PassesTheCountToTheLoop) {
  RegisterFake fake;
  SysCtlDelay(1000);
  SysCtlDelay(8000000);
  // The fake records the counts instead of spinning, so even 8000000 takes no time, and the counts
  // must arrive unscaled.
  EXPECT_EQ(fake.Delays(), (std::vector<uint32_t>{1000, 8000000}));
  EXPECT_TRUE(fake.Log().empty());
}

TEST(IntMaster, ReturnsWhetherInterruptsWereDisabled) {
  RegisterFake fake;
  fake.SetInterruptsMasked(true);
  // Both calls return the state from before the call, which lets a caller restore it after a
  // nested critical section. Starting masked, the four calls return true, false, false, true.
  EXPECT_TRUE(IntMasterEnable());
  EXPECT_FALSE(fake.InterruptsMasked());
  EXPECT_FALSE(IntMasterEnable());
  EXPECT_FALSE(IntMasterDisable());
  EXPECT_TRUE(fake.InterruptsMasked());
  EXPECT_TRUE(IntMasterDisable());
}

}  // namespace
}  // namespace quorvel::driver_test
