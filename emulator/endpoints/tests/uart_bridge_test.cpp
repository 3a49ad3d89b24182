// The bridge with a real TCP client: what the client types reaches the UART one frame apart on
// the virtual clock, and nothing arrives while virtual time stands still; what the guest sends
// reaches the client.
#include "endpoints/uart_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "endpoints/tests/fake_line.h"
#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::FakeLine;
using testing::ManualScheduler;

TEST(UartBridge, ClientBytesArrivePacedOnVirtualClock) {
  ManualScheduler scheduler;
  FakeLine line(scheduler);
  std::ostringstream log;
  auto tcp = std::make_unique<TcpSerial>("UART0", "127.0.0.1", 0, log);
  const std::uint16_t port = tcp->port();
  PacedReceiver receiver(scheduler, line);
  UartBridge bridge(scheduler, receiver, std::move(tcp));

  Fd client = ConnectTcp("127.0.0.1", port);
  ASSERT_TRUE(WriteAll(client.get(), std::string_view("hello")));
  // Virtual time stands still: however long the host waits, nothing reaches the UART.
  ::usleep(20000);
  EXPECT_TRUE(line.received.empty());
  // Let virtual time run until the bytes are in (each poll is 1 ms of virtual time).
  for (int i = 0; i < 2000 && line.received.size() < 5; ++i) {
    scheduler.advance_seconds(UartBridge::kPollSeconds);
    if (line.received.empty()) {
      ::usleep(500);
    }
  }
  ASSERT_EQ(line.text(), "hello");
  for (std::size_t i = 1; i < line.received.size(); ++i) {
    EXPECT_EQ(line.received[i].first - line.received[i - 1].first, line.frame) << i;
  }
  // The first byte lands a whole frame after the poll that picked it up.
  const Cycles poll = scheduler.cycles_for_seconds(UartBridge::kPollSeconds);
  EXPECT_EQ((line.received[0].first - line.frame) % poll, 0u);

  for (const char c : std::string_view("2600\r\n")) {
    bridge.transmitted(static_cast<std::uint8_t>(c));
  }
  std::string got;
  while (got.size() < 6 && WaitReadable(client.get(), 5000)) {
    std::uint8_t buffer[64];
    const ReadResult r = ReadSome(client.get(), buffer);
    if (r.closed) {
      break;
    }
    got.append(reinterpret_cast<const char*>(buffer), r.count);
  }
  EXPECT_EQ(got, "2600\r\n");
}

}  // namespace
}  // namespace quorvel::sim
