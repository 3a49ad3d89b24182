// Pacing of host bytes into a UART receiver: one frame apart on the virtual clock, in order, at
// the rate programmed when each byte starts, and a default rate before the guest sets one.
#include "endpoints/paced_receiver.h"

#include <gtest/gtest.h>

#include "endpoints/tests/fake_line.h"
#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::FakeLine;
using testing::ManualScheduler;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PacedReceiver, OneByteEachFrameInOrder) {
  ManualScheduler scheduler;
  FakeLine line(scheduler);
  PacedReceiver receiver(scheduler, line);
  scheduler.advance_to(100);
  receiver.send(Bytes("ab"));
  scheduler.advance_to(100 + 3471);
  EXPECT_TRUE(line.received.empty());  // the first frame has not fully arrived
  receiver.send(Bytes("c"));           // queues behind the bytes on the wire
  scheduler.advance_to(10'000'000);
  const std::vector<std::pair<Cycles, std::uint8_t>> expected = {
      {100 + 3472, 'a'}, {100 + 2 * 3472, 'b'}, {100 + 3 * 3472, 'c'}};
  EXPECT_EQ(line.received, expected);
  EXPECT_EQ(receiver.queued(), 0u);
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(PacedReceiver, RateChangeTakesEffectAtNextByte) {
  ManualScheduler scheduler;
  FakeLine line(scheduler);
  PacedReceiver receiver(scheduler, line);
  receiver.send(Bytes("xy"));
  line.frame = 1000;  // the first byte is already on the wire at the old rate
  scheduler.advance_to(1'000'000);
  ASSERT_EQ(line.received.size(), 2u);
  EXPECT_EQ(line.received[0].first, 3472u);
  EXPECT_EQ(line.received[1].first, 3472u + 1000u);
}

TEST(PacedReceiver, UnprogrammedRateAssumesConsoleRate) {
  ManualScheduler scheduler(16'000'000);
  FakeLine line(scheduler);
  line.frame = 0;
  PacedReceiver receiver(scheduler, line);
  receiver.send(Bytes("z"));
  scheduler.advance_to(1'000'000);
  ASSERT_EQ(line.received.size(), 1u);
  // 10 bits at 115200 bit/s at 16 MHz: 1388.9 cycles, rounded up.
  EXPECT_EQ(line.received[0].first, 1389u);
}

TEST(PacedReceiver, DestroyedWhileBytesInFlightCancelsDelivery) {
  ManualScheduler scheduler;
  FakeLine line(scheduler);
  {
    PacedReceiver receiver(scheduler, line);
    receiver.send(Bytes("lost"));
  }
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.advance_to(1'000'000);
  EXPECT_TRUE(line.received.empty());
}

}  // namespace
}  // namespace quorvel::sim
