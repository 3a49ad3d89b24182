// The board running tiny images of its own, as foreign LaunchPad firmware drives the models:
// UART timing from PIOSC (UARTCC = 5) at 80 MHz, the PLL locking with MOSCDIS left set,
// general-purpose timers at exact periods and stopped by their clock gate, and the watchdogs'
// interrupt and chip reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/elf_image.h"

namespace quorvel::sim {
namespace {

std::string ImagePath(const std::string& name) {
  return std::string(QUORVEL_BOARD_TEST_IMAGES) + "/" + name + ".elf";
}

// An image on the board, with every UART byte and pin change recorded with its cycle.
struct ImageRun {
  struct Byte {
    std::uint8_t byte;
    Cycles at;
  };
  explicit ImageRun(const std::string& name)
      : image(ElfImage::Load(ImagePath(name))), board(image, Options()) {
    board.log().on_uart_byte = [this](unsigned uart, std::uint8_t byte) {
      if (uart == 0) {
        bytes.push_back({byte, board.machine().clock().now()});
      }
    };
    board.log().on_pin_change = [this](const PinChange& change) { pins.push_back(change); };
    board.machine().on_chip_reset = [this,
                                     devices = board.machine().on_chip_reset](ResetCause cause) {
      resets.push_back({cause, board.machine().clock().now()});
      devices(cause);
    };
    board.machine().reset();
  }
  static BoardOptions Options() {
    BoardOptions options;
    options.machine.stop_on_breakpoint = true;
    return options;
  }
  std::uint32_t word(std::uint32_t address) {
    std::uint32_t value = 0;
    board.machine().cpu().read_u32(address, value);
    return value;
  }

  ElfImage image;
  Board board;
  struct Reset {
    ResetCause cause;
    Cycles at;
  };
  std::vector<Byte> bytes;
  std::vector<PinChange> pins;
  std::vector<Reset> resets;
};

constexpr std::uint32_t kResults = 0x20000100;
// An event lands between two instructions: up to a taken branch and a load later than its time.
constexpr double kBoundary = 3.0;

// 115200 bit/s from PIOSC with IBRD 8, FBRD 44: 10 x 16 x 8.6875 = 1390 PIOSC clocks a frame,
// 6950 cycles at 80 MHz (not 1390, as when the system clock was taken for the UART clock).
TEST(UartClockSource, PioscTimesTheFramesAt80Mhz) {
  ImageRun run("uart_piosc");
  run.board.machine().run_until_seconds(0.01);
  EXPECT_EQ(run.board.sysctl().system_clock_hz(), 80'000'000u);
  ASSERT_EQ(run.bytes.size(), 2u);
  EXPECT_EQ(run.bytes[0].byte, 'H');
  EXPECT_EQ(run.bytes[1].byte, 'i');
  EXPECT_EQ(run.board.uart(0).frame_clocks_x64(), 6950u * 64u);
  // Back to back, one frame apart; events are seen at the instruction boundary that follows.
  EXPECT_NEAR(static_cast<double>(run.bytes[1].at - run.bytes[0].at), 6950.0, kBoundary);
}

TEST(PllLock, LaunchPadStartUpWithMoscdisLeftSetRunsAt80Mhz) {
  ImageRun run("pll_moscdis");
  EXPECT_EQ(run.board.machine().run_until_seconds(0.01), StopReason::Breakpoint)
      << "the PLLLRIS poll ends";
  EXPECT_EQ(run.word(kResults), 1u);
  EXPECT_EQ(run.board.sysctl().system_clock_hz(), 80'000'000u);
  EXPECT_TRUE(run.board.sysctl().pll_locked());
  EXPECT_EQ(run.board.log().warnings(), 1u) << "one note about MOSCDIS";
}

// Cycles of every report of one pin (the first is the pin becoming an output).
std::vector<Cycles> Edges(const std::vector<PinChange>& pins, char port, unsigned pin) {
  std::vector<Cycles> at;
  for (const PinChange& change : pins) {
    if (change.port == port && change.pin == pin) {
      at.push_back(change.cycle);
    }
  }
  return at;
}

// Timer0A at 1 ms, Timer1A at 1.3 ms (prescaled 16-bit half), WTimer0A at 1.7 ms (32-bit half
// counting up), each toggling its pin from its interrupt: within 12 ms no two time-outs come
// close, so every edge of a pin is exactly one period after the one before.
TEST(GeneralPurposeTimers, ThreeTimersToggleTheirPinsExactlyOnePeriodApart) {
  ImageRun run("timer_periodic");
  run.board.machine().run_until_seconds(0.012);
  ASSERT_EQ(run.board.sysctl().system_clock_hz(), 80'000'000u);
  struct Case {
    unsigned pin;
    Cycles period;
    std::size_t toggles;
  };
  for (const Case& c : {Case{1, 80'000, 11}, Case{2, 104'000, 8}, Case{3, 136'000, 6}}) {
    SCOPED_TRACE(c.pin);
    const std::vector<Cycles> edges = Edges(run.pins, 'F', c.pin);
    ASSERT_GE(edges.size(), c.toggles + 1);
    for (std::size_t i = 2; i < edges.size(); ++i) {
      EXPECT_EQ(edges[i] - edges[i - 1], c.period) << "edge " << i;
    }
  }
  // Timer0A starts one store after PF4 rises. Counting down from TAILR 79999, its first
  // time-out comes at the last clock of the first period (79999 clocks on); the core waits in
  // WFI, and the handler's store to PF1 is eight cycles in (three instructions, a taken branch,
  // four more).
  const std::vector<Cycles> start = Edges(run.pins, 'F', 4);
  const std::vector<Cycles> pf1 = Edges(run.pins, 'F', 1);
  ASSERT_EQ(start.size(), 2u) << "output low, then high once";
  ASSERT_GE(pf1.size(), 2u);
  EXPECT_EQ(pf1[1] - start[1], 1u + 79'999u + 8u);
}

// Timer2B one-shot with a match: the match 30000 cycles after the start, the time-out when the
// count reaches 0, 9999 cycles later, and no second time-out.
TEST(GeneralPurposeTimers, OneShotMatchesThenTimesOutOnce) {
  ImageRun run("timer_oneshot");
  run.board.machine().run_until_seconds(0.005);
  const std::vector<Cycles> start = Edges(run.pins, 'F', 3);
  const std::vector<Cycles> match = Edges(run.pins, 'F', 1);
  const std::vector<Cycles> timeout = Edges(run.pins, 'F', 2);
  ASSERT_EQ(start.size(), 2u);
  ASSERT_EQ(match.size(), 2u);
  ASSERT_EQ(timeout.size(), 2u) << "one time-out only";
  EXPECT_EQ(timeout[1] - match[1], 9'999u) << "both go through the same handler path";
  // The timer starts one store after PF3 rises; the core waits in WFI, and the handler's
  // eighth instruction raises the pin.
  EXPECT_EQ(match[1] - start[1], 1u + 30'000u + 7u);
  EXPECT_EQ(run.board.timer(false, 2).read(0x00C, 4), 0u) << "TBEN cleared by the one-shot";
}

// Timer0A (periodic, 10000 cycles) and WTimer0A counting while the second time-out's handler
// turns RCGCTIMER and RCGCWTIMER bit 0 off for 60000 cycles: both counts stand still from the
// gate's store until the store that turns the clock back on, no time-out comes meanwhile, and
// the time-outs after it are later by exactly the time the clock was off.
TEST(GeneralPurposeTimers, AGatedClockStopsTheCountUntilItComesBack) {
  ImageRun run("timer_gating");
  run.board.machine().run_until_seconds(0.008);
  const std::vector<Cycles> pf1 = Edges(run.pins, 'F', 1);  // each time-out
  const std::vector<Cycles> pf2 = Edges(run.pins, 'F', 2);  // up before off, down before on
  const std::vector<Cycles> pf3 = Edges(run.pins, 'F', 3);  // up before the reads after
  ASSERT_EQ(pf2.size(), 3u);
  ASSERT_EQ(pf3.size(), 2u);
  ASSERT_EQ(pf1.size(), 7u) << "output, then six time-outs in 128000 cycles";
  EXPECT_EQ(run.word(kResults + 16), 6u);
  constexpr Cycles kPeriod = 10'000;
  const Cycles off = pf2[1] + 3;  // the RCGCTIMER store that stops Timer0
  const Cycles on = pf2[2] + 1;   // the one that starts it again
  EXPECT_EQ(pf1[2] - pf1[1], kPeriod);
  EXPECT_EQ(pf1[3] - pf1[2], kPeriod + (on - off)) << "late by the time without a clock";
  for (std::size_t i = 4; i < pf1.size(); ++i) {
    EXPECT_EQ(pf1[i] - pf1[i - 1], kPeriod) << "edge " << i;
  }
  // Counted clocks between the two reads of each counter: read to gate, then gate to read. The
  // stores of the two gates and the reads are one cycle apart, so both come out the same.
  const Cycles counted = 2 + (pf3[1] - pf2[2]);
  EXPECT_EQ(run.word(kResults) - run.word(kResults + 8), counted) << "TIMER0 TAV";
  EXPECT_EQ(run.word(kResults + 4) - run.word(kResults + 12), counted) << "WTIMER0 TAV";
  EXPECT_EQ(run.board.log().warnings(), 0u);
  EXPECT_EQ(run.board.log().guest_errors(), 0u);
}

// The AHB aperture serves the same port model: what is written through one aperture reads back
// through the other, and the pin follows.
TEST(GpioApertures, OneModelBehindTheApbAndAhbApertures) {
  ImageRun run("gpio_ahb");
  ASSERT_EQ(run.board.machine().run_until_seconds(0.001), StopReason::Breakpoint);
  EXPECT_EQ(run.word(kResults), 0x02u) << "DATA through AHB";
  EXPECT_EQ(run.word(kResults + 4), 0x02u) << "DIR through AHB";
  EXPECT_EQ(run.word(kResults + 8), 0x02u) << "DIR through APB, written through AHB";
  const std::vector<Cycles> pf1 = Edges(run.pins, 'F', 1);
  ASSERT_EQ(pf1.size(), 2u) << "output low, then high";
  EXPECT_TRUE(run.board.gpio('F').pin_level(1));
  EXPECT_EQ(run.board.log().guest_errors(), 0u);
}

// A watchdog image: the first time-out interrupts (the handler's second instruction raises PF1),
// the second, not fed, resets the chip; the image starts again and reads RESC = that watchdog.
// INTEN is set one store after PF3 rises, and the core waits in WFI, so both are exact.
struct WatchdogCase {
  const char* image;
  Cycles period;  // cycles from INTEN to the first time-out
  ResetCause cause;
  std::uint32_t resc;
};

class WatchdogImages : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(WatchdogImages, FirstTimeOutInterruptsSecondResetsAndTheImageSeesResc) {
  const WatchdogCase& c = GetParam();
  ImageRun run(c.image);
  ASSERT_EQ(run.board.machine().run_until_seconds(0.02), StopReason::Breakpoint)
      << "the second boot stops";
  EXPECT_EQ(run.word(kResults), 2u) << "two boots";
  EXPECT_EQ(run.word(kResults + 4), 0x2u) << "RESC of the first boot: power-on";
  EXPECT_EQ(run.word(kResults + 8), c.resc) << "RESC of the second boot: the watchdog";
  const std::vector<Cycles> start = Edges(run.pins, 'F', 3);
  const std::vector<Cycles> first = Edges(run.pins, 'F', 1);
  ASSERT_GE(start.size(), 2u);
  ASSERT_EQ(first.size(), 2u) << "output low, then high once: one interrupt";
  const Cycles inten = start[1] + 1;
  EXPECT_EQ(first[1], inten + c.period + 1);
  ASSERT_EQ(run.resets.size(), 1u);
  EXPECT_EQ(run.resets[0].cause, c.cause);
  EXPECT_EQ(run.resets[0].at, inten + 2 * c.period);
  EXPECT_EQ(run.board.machine().chip_resets(), 1u);
  EXPECT_EQ(run.board.log().warnings(), 0u);
  EXPECT_EQ(run.board.log().guest_errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Board, WatchdogImages,
    ::testing::Values(
        // WDT0 on the 16 MHz system clock, LOAD 16000 (1 ms), locked after the start.
        WatchdogCase{"watchdog0", 16'000, ResetCause::Watchdog0, 1u << 3},
        // WDT1 on PIOSC at an 80 MHz system clock, LOAD 8000: five cycles a count.
        WatchdogCase{"watchdog1", 40'000, ResetCause::Watchdog1, 1u << 5}),
    [](const ::testing::TestParamInfo<WatchdogCase>& case_info) {
      return std::string(case_info.param.image);
    });

TEST(WatchdogImageRegisters, LockAndWriteCompleteAsTheImagesSeeThem) {
  ImageRun wdt0("watchdog0");
  wdt0.board.machine().run_until_seconds(0.02);
  EXPECT_EQ(wdt0.word(kResults + 12), 1u) << "WDTLOCK reads 1 once locked";
  ImageRun wdt1("watchdog1");
  wdt1.board.machine().run_until_seconds(0.02);
  EXPECT_EQ(wdt1.word(kResults + 12), 0x0u) << "WRC clear just after the LOAD write";
  EXPECT_EQ(wdt1.word(kResults + 16), 0x80000000u) << "WRC set after the poll";
}

// Firmware that gates its clocks through the legacy words RCGC0-2 gets the same blocks: GPIOF
// answers after the customary delay, Timer0 after its ready poll, and the per-block registers
// show what the legacy writes turned on.
TEST(LegacyGating, ClocksTurnedOnThroughRcgc0To2) {
  ImageRun run("legacy_gating");
  ASSERT_EQ(run.board.machine().run_until_seconds(0.001), StopReason::Breakpoint)
      << "no bus fault on the way";
  EXPECT_EQ(run.word(kResults), 0x20u) << "RCGCGPIO";
  EXPECT_EQ(run.word(kResults + 4), 0x01u) << "RCGCTIMER";
  EXPECT_EQ(run.word(kResults + 8), 0x02u) << "RCGCWD";
  EXPECT_EQ(run.word(kResults + 12), 0x10000u) << "RCGC1";
  EXPECT_EQ(run.word(kResults + 16), 12345u) << "Timer0's TAILR";
  EXPECT_TRUE(run.board.gpio('F').pin_level(1));
  EXPECT_EQ(run.board.log().warnings(), 0u);
  EXPECT_EQ(run.board.log().guest_errors(), 0u);
}

}  // namespace
}  // namespace quorvel::sim
