// UART: divisor to byte time (40 MHz, 21/45 -> 86.8 us), the divisor latch on LCRH, frame
// lengths, FIFO flags and depth, the whole flag register for each state of both FIFOs, dropped
// writes, reception with overrun, and interrupts.
#include "models/uart_model.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

// Drives one UART model through its registers and reads the results from recorded events,
// interrupt lines and diagnostics. Most tests start with configure(), write bytes to the data
// register, then step the virtual scheduler; a sent byte is recorded at the cycle its frame ends.
// Incoming bytes bypass the line and go straight in through receive(). Tests that need the reset
// state skip configure(), because it leaves the UART enabled. Expected warnings are named after
// the access that causes them.
constexpr std::uint32_t kDr = 0x000;
constexpr std::uint32_t kRsr = 0x004;
constexpr std::uint32_t kFr = 0x018;
constexpr std::uint32_t kIbrd = 0x024;
constexpr std::uint32_t kFbrd = 0x028;
constexpr std::uint32_t kLcrh = 0x02C;
constexpr std::uint32_t kCtl = 0x030;
constexpr std::uint32_t kIfls = 0x034;
constexpr std::uint32_t kIm = 0x038;
constexpr std::uint32_t kRis = 0x03C;
constexpr std::uint32_t kIcr = 0x044;
constexpr std::uint32_t kCc = 0xFC8;
constexpr std::uint32_t kBusy = 1u << 3;
constexpr std::uint32_t kRxfe = 1u << 4;
constexpr std::uint32_t kTxff = 1u << 5;
constexpr std::uint32_t kRxff = 1u << 6;
constexpr std::uint32_t kTxfe = 1u << 7;
// 0x70 is the 8-bit word length (0x60) plus the FIFO enable (0x10), so 0x60 alone gives the same
// frame without FIFOs.
constexpr std::uint32_t kLcrh8N1Fifo = 0x70;

class UartTest : public ::testing::Test {
 protected:
  // 115200 8-N-1 at 40 MHz, FIFOs on, as the console library sets it up.
  void configure(std::uint32_t lcrh = kLcrh8N1Fifo, std::uint32_t ibrd = 21,
                 std::uint32_t fbrd = 45) {
    // LCRH has to come after both divisor registers, since its write is what latches them. The
    // final 0x301 turns on the UART together with its transmitter and receiver.
    wr(kCtl, 0);
    wr(kIbrd, ibrd);
    wr(kFbrd, fbrd);
    wr(kLcrh, lcrh);
    wr(kCtl, 0x301);
  }
  std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { uart.write(offset, 4, value); }
  std::vector<std::uint8_t> sent() const {
    std::vector<std::uint8_t> out;
    for (const auto& b : board.events.bytes) {
      out.push_back(b.byte);
    }
    return out;
  }

  TestBoard board;
  // Built from board.context, so board must stay declared above it: members are initialised in
  // declaration order.
  UartModel uart{board.context, 0, UartModel::Base(0)};
};

TEST_F(UartTest, ResetFlagsAndControl) {
  // Both FIFOs start empty, hence two flags set at once and neither full nor busy.
  EXPECT_EQ(rd(kFr), kTxfe | kRxfe);
  EXPECT_EQ(rd(kCtl), 0x300u);
  EXPECT_EQ(rd(kIfls), 0x12u);
}

// UARTCC = 5: PIOSC (16 MHz) clocks the UART whatever the system clock. 115200 bit/s from
// 16 MHz is IBRD 8, FBRD 44: a frame is 10 x 16 x 8.6875 PIOSC clocks = 86.875 us, which is
// 3475 cycles at 40 MHz, for the transmitter and for everyone who paces or draws the line.
TEST_F(UartTest, PioscClockSourceSetsTheFrameWhateverTheSystemClock) {
  wr(kCc, 5);
  configure(kLcrh8N1Fifo, 8, 44);
  // Frame lengths are in 1/64 of a system clock cycle, so the six fractional divisor bits lose
  // nothing. Here (8 x 64 + 44) x 160 / 64 = 1390 PIOSC clocks, and 1390 x 40 / 16 = 3475 cycles.
  EXPECT_EQ(uart.frame_clocks_x64(), 3475u * 64u);
  wr(kDr, 'A');
  wr(kDr, 'B');
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.bytes.size(), 2u);
  EXPECT_EQ(board.events.bytes[0].at, 3475u);
  EXPECT_EQ(board.events.bytes[1].at, 6950u);
  // The frame still lasts 86.875 us, but at twice the system clock that is twice as many cycles.
  board.clocks.system_hz = 80'000'000;
  EXPECT_EQ(uart.frame_clocks_x64(), 6950u * 64u) << "follows the system clock it converts to";
}

TEST_F(UartTest, Divisor21And45At40MhzGives868MicrosecondsPerByte) {
  configure();
  // 10 bits x 16 clocks x 1389 = 222240, which is 3472.5 cycles in 64ths.
  EXPECT_EQ(uart.frame_clocks_x64(), 10u * 16u * (21u * 64u + 45u));
  wr(kDr, 'A');
  wr(kDr, 'B');
  wr(kDr, 'C');
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.bytes.size(), 3u);
  // 3472.5 cycles per byte, kept exact across bytes: ends at 3472.5, 6945, 10417.5.
  EXPECT_EQ(board.events.bytes[0].at, 3473u);
  // Rounding each byte up separately would give 6946 here; the half cycle has to carry over and
  // only the event time is rounded up.
  EXPECT_EQ(board.events.bytes[1].at, 6945u);
  EXPECT_EQ(board.events.bytes[2].at, 10418u);
  EXPECT_NEAR(board.scheduler.seconds_at(board.events.bytes[0].at) * 1e6, 86.8, 0.05);
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(board.events.bytes[0].uart, 0u);
}

TEST_F(UartTest, DivisorTakesEffectOnTheLcrhWrite) {
  configure();
  wr(kIbrd, 10);
  wr(kFbrd, 0);
  wr(kDr, 'x');
  board.scheduler.step();
  EXPECT_EQ(board.events.bytes.back().at, 3473u) << "old divisor until LCRH is written";
  wr(kLcrh, kLcrh8N1Fifo);
  const Cycles start = board.scheduler.now();
  wr(kDr, 'y');
  board.scheduler.step();
  // The latched divisor of 10 with no fraction gives 10 x 16 x 10 = 1600 cycles.
  EXPECT_EQ(board.events.bytes.back().at, start + Cycles{10} * 16 * 10);
}

struct FrameCase {
  std::uint32_t lcrh;
  bool hse;
  // Start, data, parity and stop bits together: 5-N-1 is 1 + 5 + 0 + 1 = 7.
  std::uint64_t bits;
  // Clocks per bit for each unit of the baud divisor, 16 normally and 8 in high-speed mode.
  std::uint64_t divider;
};

class UartFrames : public UartTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UartFrames, FrameLengthFromLineControl) {
  const FrameCase& c = GetParam();
  configure(c.lcrh, 8, 0);
  if (c.hse) {
    // Adds the high-speed bit, 0x20, to the 0x301 that configure() wrote. It acts without another
    // LCRH write, halving the 8-N-1 frame from 1280 to 640 cycles.
    wr(kCtl, 0x321);
  }
  EXPECT_EQ(uart.frame_clocks_x64(), c.bits * c.divider * 8u * 64u);
  wr(kDr, 0x55);
  board.scheduler.step();
  EXPECT_EQ(board.events.bytes.at(0).at, c.bits * c.divider * 8u);
}

INSTANTIATE_TEST_SUITE_P(LineControl, UartFrames,
                         ::testing::Values(FrameCase{0x70, false, 10, 16},  // 8-N-1
                                           FrameCase{0x72, false, 11, 16},  // 8-P-1
                                           FrameCase{0x78, false, 11, 16},  // 8-N-2
                                           FrameCase{0x7A, false, 12, 16},  // 8-P-2
                                           FrameCase{0x10, false, 7, 16},   // 5-N-1
                                           FrameCase{0x70, true, 10, 8}));  // HSE

TEST_F(UartTest, TransmitFifoFullFlagAndDrain) {
  configure();
  // This byte leaves the FIFO at once, so sixteen more fit and seventeen are sent in all.
  wr(kDr, 0);  // straight onto the line
  for (std::uint8_t i = 1; i <= 16; ++i) {
    EXPECT_EQ(rd(kFr) & kTxff, 0u) << "room for byte " << int{i};
    wr(kDr, i);
  }
  EXPECT_EQ(rd(kFr) & (kTxff | kTxfe | kBusy), kTxff | kBusy);
  // Refused on a full FIFO; the count of 17 below shows that 99 neither goes out nor displaces a
  // queued byte.
  wr(kDr, 99);
  board.diagnostics.expect_warning("transmit FIFO is full");
  board.scheduler.step();
  EXPECT_EQ(rd(kFr) & kTxff, 0u) << "one byte left, one place free";
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(rd(kFr) & (kTxff | kTxfe | kBusy), kTxfe);
  ASSERT_EQ(board.events.bytes.size(), 17u);
  for (std::uint8_t i = 0; i < 17; ++i) {
    EXPECT_EQ(board.events.bytes[i].byte, i);
  }
}

TEST_F(UartTest, WithoutFifosTheHoldingRegisterIsOneDeep) {
  configure(0x60);
  wr(kDr, 'a');  // onto the line
  wr(kDr, 'b');  // holding register
  // One waiting byte already means full, as the FIFO enable bit is clear in 0x60.
  EXPECT_EQ(rd(kFr) & kTxff, kTxff);
  wr(kDr, 'c');
  board.diagnostics.expect_warning("transmit FIFO is full");
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST_F(UartTest, WriteWhileDisabledIsDropped) {
  wr(kIbrd, 21);
  wr(kFbrd, 45);
  wr(kLcrh, kLcrh8N1Fifo);
  wr(kDr, 'z');  // CTL still 0x300: UARTEN clear
  board.diagnostics.expect_warning("while the UART is disabled");
  // No event may be left behind, or the dropped byte could still appear once time moves on.
  EXPECT_EQ(board.scheduler.pending(), 0u);
  EXPECT_EQ(rd(kFr) & kTxfe, kTxfe);
  EXPECT_TRUE(board.events.bytes.empty());
}

TEST_F(UartTest, DisablingMidByteFinishesThatByteOnly) {
  configure();
  wr(kDr, '1');
  wr(kDr, '2');
  wr(kCtl, 0x300);
  // Ends with '2' still queued: finishing '1' must not start the next byte while the UART is
  // disabled.
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{'1'}));
  // Setting the enable bit has to restart the transmitter by itself, since no new data write
  // follows.
  wr(kCtl, 0x301);  // enabled again: the queued byte goes out
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{'1', '2'}));
}

TEST_F(UartTest, ReceiveFillsFifoAndOverrunSetsOe) {
  configure();
  for (std::uint8_t i = 0; i < 16; ++i) {
    uart.receive(static_cast<std::uint8_t>('a' + i));
  }
  EXPECT_EQ(rd(kFr) & (kRxff | kRxfe), kRxff);
  // The seventeenth byte is lost and the sixteen stored ones stay intact. The overrun shows at
  // once in RSR and RIS, but in the data only with the next byte that gets stored.
  uart.receive('!');
  EXPECT_EQ(rd(kRsr) & 0x8u, 0x8u);
  EXPECT_EQ(rd(kRis) & (1u << 10), 1u << 10);
  EXPECT_TRUE(uart.read_has_side_effects(kDr));
  EXPECT_EQ(rd(kDr), static_cast<std::uint32_t>('a'));
  // The read above freed one place, so 'q' is stored behind 'b' to 'p', which must read back
  // without the overrun flag.
  uart.receive('q');
  for (std::uint8_t i = 1; i < 16; ++i) {
    EXPECT_EQ(rd(kDr), static_cast<std::uint32_t>('a' + i));
  }
  EXPECT_EQ(rd(kDr), (1u << 11) | 'q') << "the byte after an overrun carries OE";
  EXPECT_EQ(rd(kFr) & kRxfe, kRxfe);
  // The write itself clears the error flags.
  wr(kRsr, 0);
  EXPECT_EQ(rd(kRsr), 0u);
}

TEST_F(UartTest, ReceiverOffLosesTheByte) {
  // No configure() here: at reset CTL is 0x300, with the receiver bit set but the UART enable bit
  // clear, so the byte is still lost.
  uart.receive('x');
  board.diagnostics.expect_warning("receiver is off");
  EXPECT_EQ(rd(kFr) & kRxfe, kRxfe);
}

TEST_F(UartTest, ReceiveInterruptAtTheFifoLevel) {
  configure();
  wr(kIfls, 0x00);  // both levels at 1/8 (2 entries)
  wr(kIm, 1u << 4);
  uart.receive('1');
  EXPECT_FALSE(board.interrupts.asserted(5));
  uart.receive('2');  // 1/8 of 16 = 2 entries
  EXPECT_TRUE(board.interrupts.asserted(5)) << "UART0 is IRQ 5";
  rd(kDr);
  EXPECT_FALSE(board.interrupts.asserted(5)) << "read below the level";
  uart.receive('3');
  EXPECT_TRUE(board.interrupts.asserted(5));
  // Clearing works even though '2' and '3' still sit in the FIFO at the level, so the line does
  // not simply mirror the fill count.
  wr(kIcr, 1u << 4);
  EXPECT_FALSE(board.interrupts.asserted(5));
}

TEST_F(UartTest, TransmitInterruptWhenDrainedToTheLevel) {
  configure();
  wr(kIfls, 0x00);
  wr(kIm, 1u << 5);
  for (int i = 0; i < 5; ++i) {
    wr(kDr, 'x');  // one on the line, four in the FIFO
  }
  EXPECT_FALSE(board.interrupts.asserted(5));
  // Each step ends the byte on the line and moves the next one out of the FIFO, so the fill goes
  // 4, 3, 2.
  board.scheduler.step();  // three left
  EXPECT_FALSE(board.interrupts.asserted(5));
  board.scheduler.step();  // two left: at the 1/8 level
  EXPECT_TRUE(board.interrupts.asserted(5));
  // The FIFO still holds two bytes, yet the acknowledged interrupt must not come straight back.
  wr(kIcr, 1u << 5);
  EXPECT_FALSE(board.interrupts.asserted(5));
}

TEST(UartIrqs, NumbersAndBases) {
  EXPECT_EQ(UartModel::Irq(0), 5u);
  EXPECT_EQ(UartModel::Irq(1), 6u);
  // UART2 does not follow on from 5 and 6, so the number cannot be worked out by adding the index
  // to a base.
  EXPECT_EQ(UartModel::Irq(2), 33u);
  EXPECT_EQ(UartModel::Base(2), 0x4000E000u);
}

TEST_F(UartTest, UnknownOffsetIsAGuestError) {
  wr(0x100, 1);
  board.diagnostics.expect_guest_error("unknown offset 0x00000100");
}

// The flag register as a whole: BUSY while a byte is on the line or waiting, TXFE/RXFE when
// empty, TXFF/RXFF when full, and nothing else.
constexpr std::uint32_t kFifosOff = 0x60;  // 8-N-1, one-deep holding registers

struct FlagCase {
  const char* state;
  std::uint32_t lcrh;
  unsigned written;   // bytes written to DR (the first goes straight onto the line)
  unsigned received;  // bytes arrived on the RX line
  std::uint32_t fr;
};

TEST(UartFlags, FrHoldsExactlyTheFlagsOfTheFifoState) {
  const std::array<FlagCase, 11> cases = {{
      {"idle", kLcrh8N1Fifo, 0, 0, kTxfe | kRxfe},
      {"one byte on the line", kLcrh8N1Fifo, 1, 0, kBusy | kTxfe | kRxfe},
      {"one byte waiting", kLcrh8N1Fifo, 2, 0, kBusy | kRxfe},
      {"transmit FIFO full", kLcrh8N1Fifo, 17, 0, kBusy | kTxff | kRxfe},
      {"one byte received", kLcrh8N1Fifo, 0, 1, kTxfe},
      {"receive FIFO full", kLcrh8N1Fifo, 0, 16, kTxfe | kRxff},
      {"both partly filled", kLcrh8N1Fifo, 5, 3, kBusy},
      {"both full", kLcrh8N1Fifo, 17, 16, kBusy | kTxff | kRxff},
      {"holding register full", kFifosOff, 2, 0, kBusy | kTxff | kRxfe},
      {"one byte on the line, no FIFO", kFifosOff, 1, 0, kBusy | kTxfe | kRxfe},
      {"receive holding register full", kFifosOff, 0, 1, kTxfe | kRxff},
  }};
  for (const FlagCase& c : cases) {
    testing::TestBoard board;
    UartModel uart{board.context, 0, UartModel::Base(0)};
    uart.write(kCtl, 4, 0);
    uart.write(kIbrd, 4, 21);
    uart.write(kFbrd, 4, 45);
    uart.write(kLcrh, 4, c.lcrh);
    uart.write(kCtl, 4, 0x301);
    for (unsigned i = 0; i < c.written; ++i) {
      uart.write(kDr, 4, 'a' + i);
    }
    for (unsigned i = 0; i < c.received; ++i) {
      uart.receive(static_cast<std::uint8_t>('A' + i));
    }
    EXPECT_EQ(uart.read(kFr, 4), c.fr) << c.state;
    EXPECT_EQ(board.diagnostics.unclaimed(), "") << c.state;
  }
}

}  // namespace
}  // namespace quorvel::sim
