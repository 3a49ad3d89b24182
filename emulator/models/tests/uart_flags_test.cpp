// The UART flag register as a whole, for each state of the two FIFOs (empty, partly filled,
// full) with FIFOs on and off: BUSY while a byte is on the line or waiting, TXFE/RXFE when
// empty, TXFF/RXFF when full, and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "models/tests/model_fakes.h"
#include "models/uart_model.h"

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kDr = 0x000;
constexpr std::uint32_t kFr = 0x018;
constexpr std::uint32_t kIbrd = 0x024;
constexpr std::uint32_t kFbrd = 0x028;
constexpr std::uint32_t kLcrh = 0x02C;
constexpr std::uint32_t kCtl = 0x030;
constexpr std::uint32_t kBusy = 1u << 3;
constexpr std::uint32_t kRxfe = 1u << 4;
constexpr std::uint32_t kTxff = 1u << 5;
constexpr std::uint32_t kRxff = 1u << 6;
constexpr std::uint32_t kTxfe = 1u << 7;
constexpr std::uint32_t kFifosOn = 0x70;   // 8-N-1, FIFOs enabled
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
      {"idle", kFifosOn, 0, 0, kTxfe | kRxfe},
      {"one byte on the line", kFifosOn, 1, 0, kBusy | kTxfe | kRxfe},
      {"one byte waiting", kFifosOn, 2, 0, kBusy | kRxfe},
      {"transmit FIFO full", kFifosOn, 17, 0, kBusy | kTxff | kRxfe},
      {"one byte received", kFifosOn, 0, 1, kTxfe},
      {"receive FIFO full", kFifosOn, 0, 16, kTxfe | kRxff},
      {"both partly filled", kFifosOn, 5, 3, kBusy},
      {"both full", kFifosOn, 17, 16, kBusy | kTxff | kRxff},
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
