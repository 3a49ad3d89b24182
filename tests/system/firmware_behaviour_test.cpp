// The firmware image on the emulated board: banner bytes, readings for constant inputs, PA4
// against each reading, the 0.6 s hold and the two-pass rhythm after a low reading, the UART
// pacing above the threshold, the state at the first instruction of main, and the stack
// high-water mark. Expected readings are computed from the converter rule, not copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "models/waveform.h"

namespace quorvel::sim {
namespace {

// Register addresses the recorder watches for. They must match the addresses the firmware stores
// to, since a write elsewhere is not recorded and the tests would see no activity.
constexpr std::uint32_t kUart0Data = 0x4000C000u;
constexpr std::uint32_t kGpioA = 0x40004000u;
constexpr std::uint32_t kAdc0Pssi = 0x40038028u;
constexpr unsigned kPa4 = 1u << 4;

// The converter and the firmware's arithmetic: code, then millivolts per sample, mean of 8.
int ExpectedReading(double volts) {
  // Clamping before the cast keeps negative volts at code 0 and full scale at the top code: 3.3 V
  // gives 4096, cut to 4095, which reads 3299 mV. Near the threshold, 2.6 V gives code 3227 and
  // 2599 mV, while 2.6025 V gives code 3230 and 2602 mV.
  const auto code =
      static_cast<std::uint32_t>(std::min(4095.0, std::floor(std::max(0.0, volts) * 4096.0 / 3.3)));
  // The shift truncates, as integer firmware arithmetic does, so rounding here would be off by one
  // for many codes. The largest product, 4095 * 3300, fits easily in 32 bits.
  const std::uint32_t mv = (code * 3300u) >> 12;
  return static_cast<int>((8u * mv) >> 3);
}

// What the guest wrote, in order, with the virtual time of each write.
struct GuestWrite {
  // All three kinds go into one list, so a test can ask what happened between two events by
  // comparing indexes, without relying on timestamps that may be equal.
  enum Kind { UartByte, Pa4, AdcTrigger } kind;
  std::uint32_t value;
  double seconds;
};

struct Reading {
  int value;
  double first_byte_seconds;  // when the guest wrote its first digit
  std::size_t write_index;    // index of its '\n' in the write list
};

// Runs the image on a board and records two views of it: the guest's register writes with their
// times, and the bytes the board's UART log reports. The hooks capture this, so the object must
// stay where it was constructed. Use one object per run, because the recordings are not cleared
// between runs.
class FirmwareRun {
 public:
  explicit FirmwareRun(const std::string& waveform)
      : image_(ElfImage::Load(QUORVEL_FIRMWARE_ELF_PATH)), board_(image_) {
    board_.analog().set(3, ParseWaveform(waveform));
    board_.log().on_uart_byte = [this](unsigned uart, std::uint8_t byte) {
      if (uart == 0) line_bytes_.push_back(static_cast<char>(byte));
    };
    board_.machine().on_peripheral_write = [this](std::uint32_t address, unsigned,
                                                  std::uint32_t value) {
      const double t = board_.machine().clock().seconds_at(board_.machine().clock().now());
      if (address == kUart0Data) {
        writes_.push_back({GuestWrite::UartByte, value & 0xFFu, t});
      } else if (address >= kGpioA && address < kGpioA + 0x400 &&
                 ((address - kGpioA) >> 2) & kPa4) {
        writes_.push_back({GuestWrite::Pa4, value & kPa4, t});
      } else if (address == kAdc0Pssi && (value & 1u)) {
        // Bit 0 starts sample sequencer 0, so writes that trigger only other sequencers are not
        // counted.
        writes_.push_back({GuestWrite::AdcTrigger, value, t});
      }
    };
  }

  StopReason run(double seconds) {
    // Reset comes first so that execution starts from the image's reset vector. A second call
    // would append another banner to the list, and readings() would then try to parse it as a
    // number.
    board_.machine().reset();
    return board_.machine().run_until_seconds(seconds);
  }

  // Reading lines as the guest wrote them (after the 3 banner lines).
  std::vector<Reading> readings() const {
    std::vector<Reading> out;
    std::string text;
    double first = -1;
    int lines = 0;
    for (std::size_t i = 0; i < writes_.size(); ++i) {
      const GuestWrite& w = writes_[i];
      if (w.kind != GuestWrite::UartByte) continue;
      // Taken at the first byte of the line, before any digit is stored. The negative value marks
      // "not seen yet" and is restored after each newline.
      if (text.empty() && first < 0) first = w.seconds;
      if (w.value == '\n') {
        // The count goes up before the test, so newlines 1 to 3 close the banner, including its
        // blank third line, and the fourth closes the first reading. A line cut off by the end of
        // the run has no newline and is dropped.
        if (++lines > 3) {
          std::string digits = text;
          if (!digits.empty() && digits.back() == '\r') digits.pop_back();
          out.push_back({std::stoi(digits), first, i});
        }
        text.clear();
        first = -1;
      } else {
        text.push_back(static_cast<char>(w.value));
      }
    }
    return out;
  }

  const std::vector<GuestWrite>& writes() const { return writes_; }
  const std::string& line_bytes() const { return line_bytes_; }
  // Gives tests mutable access to add their own hooks. Replacing on_uart_byte or
  // on_peripheral_write would stop the recording that the accessors above depend on.
  Board& board() { return board_; }
  const ElfImage& image() const { return image_; }

 private:
  // Must stay declared before board_, which is constructed from it; members are initialised in
  // declaration order.
  ElfImage image_;
  Board board_;
  std::vector<GuestWrite> writes_;
  std::string line_bytes_;
};

void RequireImage() {
  ASSERT_TRUE(std::filesystem::exists(QUORVEL_FIRMWARE_ELF_PATH))
      << "build the firmware first: " << QUORVEL_FIRMWARE_ELF_PATH;
}

TEST(FirmwareBanner, FirstThirtyThreeBytesAreTheBanner) {
  RequireImage();
  // 1.0 V is below the threshold, so the 0.6 s hold follows the first reading. A 0.05 s run
  // therefore ends with exactly one reading line after the banner, "999" with CR and LF.
  FirmwareRun run("1.0");
  ASSERT_EQ(run.run(0.05), StopReason::TimeLimit);
  const std::string expected = "ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n";
  ASSERT_EQ(expected.size(), 33u);
  ASSERT_GE(run.line_bytes().size(), 33u);
  EXPECT_EQ(run.line_bytes().substr(0, 33), expected);
  // The first reading line follows directly: digits, CR, LF.
  const std::string rest = run.line_bytes().substr(33);
  EXPECT_EQ(rest, std::to_string(ExpectedReading(1.0)) + "\r\n");
}

struct ConstantCase {
  const char* name;
  double volts;
};

class ConstantInput : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(ConstantInput, EveryReadingFollowsTheConverterRuleAndDrivesPa4) {
  RequireImage();
  const double volts = GetParam().volts;
  FirmwareRun run(std::to_string(volts));
  // Low inputs give a reading about every 0.6 s, so 1.5 s is enough for the two required below.
  ASSERT_EQ(run.run(1.5), StopReason::TimeLimit);
  const auto readings = run.readings();
  ASSERT_GE(readings.size(), 2u);
  const int expected = ExpectedReading(volts);
  for (const Reading& r : readings) {
    EXPECT_EQ(r.value, expected);
  }
  EXPECT_EQ(run.board().gpio('A').pin_level(4), expected > 2600);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConstantInput,
                         ::testing::Values(ConstantCase{"Ground", 0.0},
                                           ConstantCase{"HalfScale", 1.65},
                                           ConstantCase{"ThresholdEdge", 2.6},
                                           ConstantCase{"JustAbove", 2.6025},
                                           ConstantCase{"FullScale", 3.3}),
                         [](const ::testing::TestParamInfo<ConstantCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(FirmwareControl, Pa4IsWrittenAfterEveryReadingAndHighExactlyAbove2600) {
  RequireImage();
  FirmwareRun run("triangle:0:3.3:4");
  ASSERT_EQ(run.run(4.0), StopReason::TimeLimit);
  const auto readings = run.readings();
  ASSERT_GT(readings.size(), 100u);
  std::size_t checked = 0;
  bool saw_high = false;
  bool saw_low = false;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    // The first PA4 write after this reading's line, and before the next reading's line.
    const std::size_t end =
        k + 1 < readings.size() ? readings[k + 1].write_index : run.writes().size();
    int pa4_writes = 0;
    for (std::size_t i = readings[k].write_index; i < end; ++i) {
      const GuestWrite& w = run.writes()[i];
      if (w.kind != GuestWrite::Pa4) continue;
      ++pa4_writes;
      const bool high = w.value != 0;
      EXPECT_EQ(high, readings[k].value > 2600) << "reading " << readings[k].value;
      saw_high |= high;
      saw_low |= !high;
    }
    // The run may stop between the last reading's line and its PA4 write, so only readings with a
    // successor must have exactly one write.
    if (end != run.writes().size()) {
      EXPECT_EQ(pa4_writes, 1) << "reading " << k;
      ++checked;
    }
  }
  // These three checks keep the test from passing on nothing: enough complete windows, and both
  // PA4 levels seen.
  EXPECT_GT(checked, 100u);
  EXPECT_TRUE(saw_high);
  EXPECT_TRUE(saw_low);
}

TEST(FirmwareControl, LowReadingHoldsSixTenthsOfASecondAndReadsAgainTwoPassesLater) {
  RequireImage();
  FirmwareRun run("1.0");
  ASSERT_EQ(run.run(2.5), StopReason::TimeLimit);
  const auto readings = run.readings();
  ASSERT_GE(readings.size(), 4u);
  for (std::size_t k = 0; k + 1 < readings.size(); ++k) {
    const double gap = readings[k + 1].first_byte_seconds - readings[k].first_byte_seconds;
    EXPECT_GT(gap, 0.6) << "reading " << k;
    EXPECT_LT(gap, 0.6 + 0.001) << "reading " << k;  // the hold plus two short passes
    int triggers = 0;
    for (std::size_t i = readings[k].write_index; i < readings[k + 1].write_index; ++i) {
      triggers += run.writes()[i].kind == GuestWrite::AdcTrigger ? 1 : 0;
    }
    // Two triggers for one printed line mean that one of the two passes printed nothing.
    EXPECT_EQ(triggers, 2) << "reading " << k;
  }
  std::printf("low reading period: %.6f s\n",
              readings[1].first_byte_seconds - readings[0].first_byte_seconds);
}

TEST(FirmwareControl, FirstPassTakesNoReading) {
  RequireImage();
  FirmwareRun run("2.0");
  ASSERT_EQ(run.run(0.05), StopReason::TimeLimit);
  const auto readings = run.readings();
  ASSERT_FALSE(readings.empty());
  int triggers_before = 0;
  for (std::size_t i = 0; i < readings.front().write_index; ++i) {
    triggers_before += run.writes()[i].kind == GuestWrite::AdcTrigger ? 1 : 0;
  }
  // The window opens at reset, so it also covers the banner. One trigger more than the single
  // reading needs shows the first pass printed none.
  EXPECT_EQ(triggers_before, 2);
}

TEST(FirmwareControl, AboveThresholdTheUartLineSetsTheReadingRate) {
  RequireImage();
  FirmwareRun run("3.3");
  std::vector<double> line_ends;
  // Set before run() so that no line is missed. It is separate from the byte hook, which keeps
  // recording.
  run.board().log().on_uart_line = [&](const UartLine& line) {
    if (line.uart == 0) line_ends.push_back(line.seconds);
  };
  ASSERT_EQ(run.run(0.5), StopReason::TimeLimit);
  ASSERT_GT(line_ends.size(), 200u);
  // Skip the banner and the filling of the FIFO, then average the line-to-line time.
  const std::size_t from = 50;
  // Divides by the number of intervals, not lines: 201 lines counted from index 50 span 150
  // intervals. The assertion above guarantees that index 50 exists.
  const double mean =
      (line_ends.back() - line_ends[from]) / static_cast<double>(line_ends.size() - 1 - from);
  // 60 bits at 115200 bit/s take 520.8 us, so the 0.5 % tolerance below allows about 2.6 us.
  const double line_time = 6 * 10 / 115200.0;  // "3299\r\n", 10 bits a byte
  std::printf("line period %.3f us (6 bytes at 115200 bit/s: %.3f us)\n", mean * 1e6,
              line_time * 1e6);
  EXPECT_NEAR(mean, line_time, line_time * 0.005);
}

TEST(FirmwareStartUp, StateAtTheFirstInstructionOfMain) {
  RequireImage();
  const ElfImage image = ElfImage::Load(QUORVEL_FIRMWARE_ELF_PATH);
  Board board(image);
  const auto main_symbol = image.find_symbol("main");
  ASSERT_TRUE(main_symbol.has_value());
  board.machine().reset();
  board.machine().stop_at(main_symbol->address);
  ASSERT_EQ(board.machine().run_until_seconds(0.01), StopReason::AddressReached);
  Cpu& cpu = board.machine().cpu();
  // Bits 20 to 23 give full access to coprocessors 10 and 11, which is the FPU. The next check
  // requires every other bit to be clear.
  EXPECT_EQ(board.machine().scs().cpacr() & 0x00F00000u, 0x00F00000u);
  EXPECT_EQ(board.machine().scs().cpacr() & ~0x00F00000u, 0u);
  // Bits 24 and 25 are flush-to-zero and default NaN.
  EXPECT_EQ(cpu.reg(UC_ARM_REG_FPSCR), 0x03000000u);
  // The core stops before main's first instruction runs, so nothing main pushes is included in
  // this value.
  EXPECT_EQ(cpu.reg(UC_ARM_REG_SP), 0x20000198u);
  std::uint8_t block[0x34] = {};
  // The buffer already holds zeros, so a failed read has to stop the test here or the loop would
  // pass without having seen SRAM.
  ASSERT_TRUE(cpu.read(0x20000000, block));
  for (std::size_t i = 0; i < sizeof block; ++i) {
    EXPECT_EQ(block[i], 0) << "SRAM byte 0x" << std::hex << 0x20000000 + i;
  }
}

TEST(FirmwareStack, HighWaterStaysWithinTheStackRegion) {
  RequireImage();
  // The input crosses the threshold, so the mark covers both the high and the low path of the
  // control loop.
  FirmwareRun run("triangle:0:3.3:4");
  ASSERT_EQ(run.run(4.0), StopReason::TimeLimit);
  const auto used = run.board().stack_high_water();
  ASSERT_TRUE(used.has_value());
  const auto region = *run.board().stack_region();
  std::printf("stack high-water %u bytes (budget 220, region %u)\n", *used,
              region.second - region.first);
  EXPECT_LE(*used, region.second - region.first);
}

// A sequencer triggered "always" starts its next run when the last one ends, on the
// converter's own schedule, however late the busy core reaches the conversion events: 16 ADC
// clocks a conversion at 16 MHz is one sample every 16 cycles.
TEST(AdcSchedule, ContinuousSamplingKeepsItsRateWhileTheCoreIsBusy) {
  const ElfImage image = ElfImage::Load(QUORVEL_ADC_CONTINUOUS_IMAGE_PATH);
  Board board(image);
  board.machine().reset();
  constexpr Cycles kRun = 160'000;  // 10 ms
  ASSERT_EQ(board.machine().run_until(kRun), StopReason::TimeLimit) << board.machine().error();
  const std::uint64_t samples = board.log().adc_samples();
  // 160000 / 16 is 10000 samples. The allowance of 10 covers 160 cycles of start-up, so the lower
  // bound is 9990. The upper bound uses the cycles actually run, because the run can go past kRun.
  EXPECT_GE(samples, kRun / 16 - 10) << "the bring-up takes a few dozen cycles";
  EXPECT_LE(samples, board.machine().cycles() / 16) << "the run ends at the block boundary after";
}

}  // namespace
}  // namespace quorvel::sim
