// The bridge with a real TCP client: what the client types reaches the UART one frame apart on
// the virtual clock, and nothing arrives while virtual time stands still; what the guest sends
// reaches the client.
#include "endpoints/uart_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "core/virtual_clock.h"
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

// A host that has `script` ready to read at the poll numbered by its key (one batch per poll).
class ScriptedHost final : public HostSerial {
 public:
  std::string where() const override { return "script"; }
  std::size_t read(std::span<std::uint8_t> buffer) override {
    const auto batch = script.find(polls++);
    if (batch == script.end()) {
      return 0;
    }
    const std::size_t n = std::min(buffer.size(), batch->second.size());
    std::copy_n(batch->second.begin(), n, buffer.begin());
    return n;
  }
  void write(std::span<const std::uint8_t>) override {}
  bool attached() override { return true; }

  std::map<unsigned, std::string> script;
  unsigned polls = 0;
};

// The run loop handles an event at the first instruction boundary at or after its time, so a
// poll and a delivery run late by up to a block. Neither the poll grid nor the frames may
// drift with it: the schedule is the line's own, as if every event had run on time.
TEST(UartBridge, LateEventsDoNotMoveThePollsOrTheFrames) {
  VirtualClock clock(16'000'000);
  FakeLine line(clock);
  line.frame = 1390;
  PacedReceiver receiver(clock, line);
  auto host = std::make_unique<ScriptedHost>();
  host->script = {{3, "abc"}, {7, "defgh"}};
  ScriptedHost& script = *host;
  UartBridge bridge(clock, receiver, std::move(host));
  const Cycles poll = clock.cycles_for_seconds(UartBridge::kPollSeconds);
  // Boundaries every 997 cycles (a long block): each event runs up to 996 cycles after its time.
  for (Cycles boundary = 0; boundary < 9 * poll; boundary += 997) {
    clock.advance_to(boundary);
    clock.run_due(boundary);
  }
  EXPECT_EQ(script.polls, 9u);
  ASSERT_EQ(line.text(), "abcdefgh");
  const std::string text = line.text();
  for (std::size_t n = 0; n < text.size(); ++n) {
    const Cycles poll_due = n < 3 ? 3 * poll : 7 * poll;
    const Cycles index = n < 3 ? n : n - 3;
    const Cycles due = poll_due + (index + 1) * 1390;
    EXPECT_GE(line.received[n].first, due) << n;
    EXPECT_LT(line.received[n].first, due + 997) << n;
  }
}

}  // namespace
}  // namespace quorvel::sim
