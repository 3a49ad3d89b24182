// The board's other periodic sources under a guest that keeps the core busy (events handled at
// the next boundary of blocks 100 cycles long): each must keep its own schedule, as the UART
// receive pacing does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/elf_image.h"

namespace quorvel::sim {
namespace {

ElfImage Image(const std::string& name) {
  return ElfImage::Load(std::string(QUORVEL_ENDPOINT_TEST_IMAGES) + "/" + name + ".elf");
}

BoardOptions Options() {
  BoardOptions options;
  options.machine.stop_on_breakpoint = true;
  return options;
}

// Sixteen bytes queued at once leave the TX line one frame apart from the first one's start,
// however late each end-of-frame event runs.
TEST(BusyGuestSchedules, UartTransmitDrainsOneFrameApart) {
  const ElfImage image = Image("uart_tx_busy");
  Board board(image, Options());
  std::vector<Cycles> sent;
  board.log().on_uart_byte = [&](unsigned uart, std::uint8_t) {
    if (uart == 0) {
      sent.push_back(board.machine().clock().now());
    }
  };
  board.machine().reset();
  board.machine().run_until(200'000);
  ASSERT_EQ(sent.size(), 16u);
  constexpr Cycles kFrame = 1390;
  // Each end-of-frame event runs up to one busy block late; re-anchored at that moment, the
  // frames would come a block's average lateness apart more each time.
  constexpr Cycles kLate = 100;
  for (std::size_t n = 1; n < sent.size(); ++n) {
    EXPECT_GE(sent[n] - sent[0] + kLate, n * kFrame) << n;
    EXPECT_LE(sent[n] - sent[0], n * kFrame + kLate) << n;
  }
}

// Timer0A periodic with a match nine cycles into each period: the match must come in every
// period. The time-out event, run up to one busy block late, finds that period's match time
// already passed; the match is raised then, late, not dropped (with the core in WFI every
// event runs on time and every period has its match anyway).
TEST(BusyGuestSchedules, TimerMatchComesInEveryPeriod) {
  const ElfImage image = Image("timer_match_busy");
  Board board(image, Options());
  board.machine().reset();
  board.machine().run_until(1'000'000);
  std::uint32_t timeouts = 0, matches = 0;
  board.machine().cpu().read_u32(0x20000100, timeouts);
  board.machine().cpu().read_u32(0x20000104, matches);
  EXPECT_GE(timeouts, 98u);
  EXPECT_GE(matches + 1, timeouts) << "a match in every period";
}

}  // namespace
}  // namespace quorvel::sim
