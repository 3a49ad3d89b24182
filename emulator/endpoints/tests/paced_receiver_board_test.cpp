// Host bytes paced into UART0 of the board while the guest keeps the core busy: every byte
// arrives on the receiver's own schedule, one frame after the one before it, however late the
// run loop handles the event that delivers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/elf_image.h"
#include "endpoints/paced_receiver.h"

namespace quorvel::sim {
namespace {

// UART0's receive side, recording the cycle at which each byte reaches the model.
class RecordingRxPort final : public UartRxPort {
 public:
  explicit RecordingRxPort(Board& board) : board_(board) {}
  void receive(std::uint8_t byte) override {
    arrivals.push_back(board_.machine().clock().now());
    board_.uart(0).receive(byte);
  }
  std::uint64_t frame_clocks_x64() const override { return board_.uart(0).frame_clocks_x64(); }
  void line_busy(bool busy) override { board_.uart(0).set_receive_line_busy(busy); }

  std::vector<Cycles> arrivals;

 private:
  Board& board_;
};

TEST(PacedReceiverOnBoard, BusyGuestReceivesEachByteOnTheLinesOwnSchedule) {
  const ElfImage image =
      ElfImage::Load(std::string(QUORVEL_ENDPOINT_TEST_IMAGES) + "/uart_rx_busy.elf");
  BoardOptions options;
  options.machine.stop_on_breakpoint = true;
  Board board(image, options);
  RecordingRxPort port(board);
  PacedReceiver receiver(board.machine().clock(), port);
  const std::string text = "the quick brown fox jumps over the lazy dog, twice over";
  constexpr Cycles kSendAt = 20'000;
  constexpr Cycles kFrame = 1390;  // 10 bits of 16 x 8.6875 cycles
  board.machine().clock().schedule_at(kSendAt, [&] {
    receiver.send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  });
  board.machine().reset();
  board.machine().run_until(kSendAt + 60 * kFrame);

  ASSERT_EQ(board.uart(0).frame_clocks_x64(), kFrame * 64);
  ASSERT_EQ(port.arrivals.size(), text.size());
  // Byte n is due (n + 1) frames after the send. The run loop delivers it at the first block
  // boundary at or after that: never early, and at most one busy block (99 instructions and a
  // taken branch) and one receive interrupt late; no later as the bytes go on (re-anchored at
  // each delivery, they came 1410 cycles apart and the 55th 1119 cycles late).
  constexpr Cycles kLate = 100 + 30;
  for (std::size_t n = 0; n < port.arrivals.size(); ++n) {
    const Cycles due = kSendAt + (n + 1) * kFrame;
    EXPECT_GE(port.arrivals[n], due) << "byte " << n;
    EXPECT_LE(port.arrivals[n], due + kLate) << "byte " << n;
  }
  std::uint32_t count = 0;
  board.machine().cpu().read_u32(0x20000100, count);
  ASSERT_EQ(count, text.size()) << "the guest read every byte";
  std::string got(text.size(), '\0');
  board.machine().cpu().read(0x20000111, {reinterpret_cast<std::uint8_t*>(got.data()), got.size()});
  EXPECT_EQ(got, text);
}

// The endless-wait check on a receive poll while SysTick keeps the clock busy: with nothing on
// its way to UART0 the wait is endless, but never while the pacer holds a byte for it.
TEST(PacedReceiverOnBoard, WaitForAByteOnItsWayIsNotEndless) {
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "a byte on its way" : "nothing sent");
    const ElfImage image =
        ElfImage::Load(std::string(QUORVEL_ENDPOINT_TEST_IMAGES) + "/uart_rx_wait.elf");
    BoardOptions options;
    options.machine.stop_on_breakpoint = true;
    options.machine.stop_on_endless_wait = true;
    Board board(image, options);
    RecordingRxPort port(board);
    PacedReceiver receiver(board.machine().clock(), port);
    const std::uint8_t byte = 'z';
    if (send) {
      board.machine().on_reach(image.find_symbol("wait_input")->address, [&receiver, &byte] {
        receiver.send({&byte, 1});
      });
    }
    board.machine().reset();
    const StopReason stop = board.machine().run_until(1'000'000);
    if (!send) {
      ASSERT_EQ(stop, StopReason::WaitingForever);
      EXPECT_EQ(board.machine().wait_report()->waits_on, "UART0 FR RXFE (0x4000C018)");
      continue;
    }
    ASSERT_EQ(stop, StopReason::Breakpoint) << board.machine().error();
    std::uint32_t got = 0;
    board.machine().cpu().read_u32(0x20000100, got);
    EXPECT_EQ(got, 'z');
  }
}

}  // namespace
}  // namespace quorvel::sim
