// UART driver on the register fake: bit-rate divisors for a table of clocks and rates (16x and
// 8x oversampling, the exact 16x boundary), the configuration sequence (wait for idle, stop,
// divisors latched by LCRH, errors cleared, enable), enable/disable, and the blocking transfers.
#include "driverlib/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inc/hw_memmap.h"
#include "register_fake.h"

namespace quorvel::driver_test {
namespace {

constexpr uint32_t kBase = addr::kUart0;
constexpr uint32_t kHse = 0x20;
constexpr uint32_t kEnables = 0x301;  // RXE, TXE, UARTEN
constexpr uint32_t kFen = 0x10;

TEST(UartConfigSetExpClk, DivisorForClockAndRate) {
  struct Case {
    uint32_t clock;
    uint32_t baud;
    uint32_t ibrd;
    uint32_t fbrd;
    bool hse;
  };
  const Case cases[] = {
      {40000000, 115200, 21, 45, false},  // the console: 21 + 45/64
      {16000000, 115200, 8, 44, false},
      {80000000, 9600, 520, 53, false},
      {50000000, 921600, 3, 25, false},
      {3200000, 115200, 1, 47, false},   // the clock of a PLL that never locked
      {1843200, 115200, 1, 0, false},    // exactly 16 x baud: still 16x
      {1843199, 115200, 2, 0, true},     // one below: 8x, divisor 1.99999 rounds up to 2
      {40000000, 2500000, 1, 0, false},  // 16x boundary at 40 MHz
      {40000000, 2500001, 2, 0, true},
      {1000000, 115200, 1, 5, true},     // 8x: 1.0851 -> 1 + 5/64
      {40000000, 4000000, 1, 16, true},  // 8x: 1.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " bit/s");
    RegisterFake fake;
    UARTConfigSetExpClk(UART0_BASE, c.clock, c.baud,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    EXPECT_EQ(fake.Peek(kBase + addr::kUartIbrd), c.ibrd);
    EXPECT_EQ(fake.Peek(kBase + addr::kUartFbrd), c.fbrd);
    EXPECT_EQ((fake.Peek(kBase + addr::kUartCtl) & kHse) != 0, c.hse);
    // The divisors were in place when LCRH was written, which is what latches them.
    EXPECT_EQ(fake.UartLatchedDivisor(kBase), std::make_pair(c.ibrd, c.fbrd));
  }
}

TEST(UartConfigSetExpClk, WaitsForIdleStopsProgramsAndEnables) {
  RegisterFake fake;
  fake.Poke(kBase + addr::kUartCtl, kEnables | 0x80);  // running, with loopback set
  fake.Poke(kBase + addr::kUartLcrh, 0x70);
  fake.Poke(kBase + addr::kUartEcr, 0x0F);  // receive errors pending
  fake.SetUartBusyPolls(kBase, 3);

  UARTConfigSetExpClk(UART0_BASE, 40000000, 115200, 0x60);

  // Nothing is written before the last byte has left: all four polls of FR come first, and
  // the last of them found the UART idle.
  const auto& log = fake.Log();
  size_t first_write = 0;
  while (first_write < log.size() && log[first_write].op != Op::kWrite) {
    ++first_write;
  }
  std::vector<Access> polls;
  for (size_t i = 0; i < first_write; ++i) {
    if (log[i].address == kBase + addr::kUartFr) {
      polls.push_back(log[i]);
    }
  }
  EXPECT_EQ(fake.ReadCount(kBase + addr::kUartFr), 4u);
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls.back().value & 0x08, 0u) << "BUSY clear before the stop";

  const std::vector<Access> expected = {
      Write(kBase + addr::kUartLcrh, 0x60),            // FIFOs off: flushed
      Write(kBase + addr::kUartCtl, 0x80),             // UART, TX, RX off
      Write(kBase + addr::kUartCtl, 0x80),             // 16x oversampling (HSE clear)
      Write(kBase + addr::kUartIbrd, 21),              //
      Write(kBase + addr::kUartFbrd, 45),              //
      Write(kBase + addr::kUartLcrh, 0x60),            // frame: 8-N-1, latches the divisors
      Write(kBase + addr::kUartEcr, 0),                // receive errors cleared
      Write(kBase + addr::kUartLcrh, 0x70),            // FIFOs on
      Write(kBase + addr::kUartCtl, 0x80 | kEnables),  // TX, RX, UART on
  };
  EXPECT_EQ(fake.Writes(), expected);
  EXPECT_EQ(fake.Peek(kBase + addr::kUartEcr), 0u);
}

TEST(UartConfigSetExpClk, FrameWordSetsOnlyFrameFields) {
  RegisterFake fake;
  // Two stop bits, 7 bits, with stray BRK and FEN bits that a frame word must not carry.
  UARTConfigSetExpClk(UART0_BASE, 16000000, 9600,
                      UART_CONFIG_WLEN_7 | UART_CONFIG_STOP_TWO | 0x01 | 0x10);
  EXPECT_EQ(fake.Peek(kBase + addr::kUartLcrh), 0x48u | kFen);
}

TEST(UartConfigSetExpClk, ZeroRateLeavesTheUartAlone) {
  RegisterFake fake;
  UARTConfigSetExpClk(UART0_BASE, 40000000, 0, 0x60);
  EXPECT_TRUE(fake.Log().empty());
}

TEST(UartEnable, TurnsOnFifosTransmitterReceiverAndUart) {
  RegisterFake fake;
  fake.Poke(kBase + addr::kUartCtl, kHse);
  fake.Poke(kBase + addr::kUartLcrh, 0x60);
  UARTEnable(UART0_BASE);
  EXPECT_EQ(fake.Peek(kBase + addr::kUartLcrh), 0x70u);
  EXPECT_EQ(fake.Peek(kBase + addr::kUartCtl), kHse | kEnables);
}

TEST(UartDisable, WaitsOnlyWhileARunningUartIsBusy) {
  {
    RegisterFake fake;
    fake.Poke(kBase + addr::kUartCtl, kEnables | kHse);
    fake.Poke(kBase + addr::kUartLcrh, 0x70);
    fake.SetUartBusyPolls(kBase, 5);
    UARTDisable(UART0_BASE);
    EXPECT_EQ(fake.ReadCount(kBase + addr::kUartFr), 6u);
    EXPECT_EQ(fake.Peek(kBase + addr::kUartLcrh), 0x60u);
    EXPECT_EQ(fake.Peek(kBase + addr::kUartCtl), kHse);
  }
  {
    // Switched off already: it cannot finish anything, so the busy flag is not waited on.
    RegisterFake fake;
    fake.Poke(kBase + addr::kUartCtl, 0x300);
    fake.SetUartBusyPolls(kBase, 1000000);
    UARTDisable(UART0_BASE);
    EXPECT_EQ(fake.ReadCount(kBase + addr::kUartFr), 0u);
    EXPECT_EQ(fake.Peek(kBase + addr::kUartCtl), 0u);
  }
}

TEST(UartCharPut, WaitsWhileTheTransmitFifoIsFull) {
  RegisterFake fake;
  fake.SetUartTxFullPolls(kBase, 4);
  UARTCharPut(UART0_BASE, 0x0A);
  UARTCharPut(UART0_BASE, 0xFF);
  const auto& log = fake.Log();
  ASSERT_EQ(log.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i], Read(kBase + addr::kUartFr, 0x30)) << "TXFF, RXFE";
  }
  EXPECT_EQ(log[4], Read(kBase + addr::kUartFr, 0x90));
  EXPECT_EQ(log[5], Write(kBase + addr::kUartDr, 0x0A));
  EXPECT_EQ(log[7], Write(kBase + addr::kUartDr, 0xFF)) << "a byte, not sign-extended";
}

TEST(UartCharGet, WaitsForDataAndReturnsTheWholeDataWord) {
  RegisterFake fake;
  fake.QueueUartRx(kBase, 0x41);
  fake.QueueUartRx(kBase, 0x0000F0D);  // CR with framing, parity, break and overrun errors
  fake.SetUartRxEmptyPolls(kBase, 3);
  EXPECT_EQ(UARTCharGet(UART0_BASE), 0x41);
  EXPECT_EQ(fake.ReadCount(kBase + addr::kUartFr), 4u);
  EXPECT_EQ(UARTCharGet(UART0_BASE), 0xF0D);
  EXPECT_TRUE(fake.Writes().empty());
}

}  // namespace
}  // namespace quorvel::driver_test
