// The real image on the emulated board under the reading oracle, with and without injected
// faults: inputs across the threshold, an ADC batch that delivers fewer than eight results, a
// device without UART0, a stalled UART transmitter. Each fault case states what the firmware
// does and checks it, with the oracle confirming every reading and PA4 change where the console
// speaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "faults/adc_short_batch.h"
#include "faults/uart_stall.h"
#include "models/waveform.h"
#include "oracle/oracle_probe.h"

namespace quorvel::sim {
namespace {

struct Observed {
  std::vector<std::pair<double, std::string>> lines;  // UART0 lines
  std::vector<std::pair<double, bool>> pa4;           // PA4 changes
  std::uint64_t uart_bytes = 0;
  std::uint64_t adc_samples = 0;
  std::optional<OracleReport> oracle;
  StopReason stop = StopReason::None;
  std::optional<std::uint32_t> stack_high_water;
};

struct Faults {
  std::optional<ShortBatchPlan> short_batch;
  std::optional<StallPlan> stall;
  bool no_uart0 = false;

  static Faults ShortBatch(ShortBatchPlan plan) {
    Faults f;
    f.short_batch = plan;
    return f;
  }
  static Faults Stall(StallPlan plan) {
    Faults f;
    f.stall = plan;
    return f;
  }
  static Faults NoUart0() {
    Faults f;
    f.no_uart0 = true;
    return f;
  }
};

Observed RunImage(const std::string& waveform, double seconds, const Faults& faults = {}) {
  const ElfImage image = ElfImage::Load(QUORVEL_FIRMWARE_ELF_PATH);
  std::unique_ptr<AdcShortBatch> short_batch;
  std::unique_ptr<UartStall> stall;
  BoardOptions options;
  if (faults.short_batch) {
    short_batch = std::make_unique<AdcShortBatch>(*faults.short_batch);
    options.overlays.push_back(short_batch.get());
  }
  if (faults.stall) {
    stall = std::make_unique<UartStall>(*faults.stall);
    options.overlays.push_back(stall.get());
  }
  options.devices.uart_present[0] = !faults.no_uart0;
  Board board(image, options);
  board.analog().set(3, ParseWaveform(waveform));
  Observed seen;
  board.log().on_uart_line = [&](const UartLine& line) {
    if (line.uart == 0) seen.lines.emplace_back(line.seconds, line.text);
  };
  board.log().on_pin_change = [&](const PinChange& change) {
    if (change.port == 'A' && change.pin == 4) seen.pa4.emplace_back(change.seconds, change.high);
  };
  ControllerRules rules;
  if (faults.stall) {
    rules.print_latency_seconds += faults.stall->length;
  }
  OracleProbe probe(board.log(), board.machine().clock(), rules);
  if (short_batch) {
    short_batch->bind(board.adc(0), board.log());
    short_batch->on_short = [&probe](unsigned words) { probe.oracle().batch_delivered(words); };
  }
  if (stall) {
    stall->bind(board.uart(0), board.machine().clock());
  }
  board.machine().reset();
  seen.stop = board.machine().run_until_seconds(seconds);
  seen.oracle = probe.finish();
  seen.uart_bytes = board.log().uart_bytes(0);
  seen.adc_samples = board.log().adc_samples();
  seen.stack_high_water = board.stack_high_water();
  return seen;
}

std::string Describe(const OracleReport& report) {
  std::string text = report.summary();
  for (const auto& m : report.mismatches) {
    text += "\n  at " + std::to_string(m.seconds) + ": " + m.what;
  }
  return text;
}

std::vector<long> Readings(const Observed& seen) {
  std::vector<long> values;
  for (std::size_t i = 3; i < seen.lines.size(); ++i) {  // after the banner's three lines
    values.push_back(std::stol(seen.lines[i].second));
  }
  return values;
}

// Inputs that cover the rules: ground, mid-scale, the threshold and one code above it,
// full scale, a ramp through the threshold, noisy steps across it and a fast triangle.
TEST(OracleOnImage, EveryReadingAndPa4ChangeFollowsTheRules) {
  const std::vector<std::string> inputs = {
      "0",
      "1.65",
      "2.6",
      "2.6025",
      "3.3",
      "ramp:2.5:2.7:3",
      "steps:2.59@0,2.61@0.7,0@1.4,3.3@1.9,2.6@2.5+noise:0.003:11",
      "triangle:0:3.3:0.8"};
  for (const std::string& input : inputs) {
    const Observed seen = RunImage(input, 3.0);
    ASSERT_EQ(seen.stop, StopReason::TimeLimit) << input;
    ASSERT_TRUE(seen.oracle);
    EXPECT_TRUE(seen.oracle->ok()) << input << ": " << Describe(*seen.oracle);
    EXPECT_TRUE(seen.oracle->banner_seen) << input;
    EXPECT_GE(seen.oracle->readings_checked, 5u) << input;
  }
}

// With every batch short by three results, entries 5 to 7 of the handler's buffer are never
// refreshed and stay 0 from reset: full scale reads 5/8 of 3299 = 2061 and PA4 never rises.
TEST(FaultShortBatch, StaleEntriesStayZeroWhenEveryBatchIsShort) {
  const Observed seen = RunImage("3.3", 2.0, Faults::ShortBatch(ShortBatchPlan{5, 1, 0}));
  ASSERT_TRUE(seen.oracle);
  EXPECT_TRUE(seen.oracle->ok()) << Describe(*seen.oracle);
  const auto readings = Readings(seen);
  ASSERT_GE(readings.size(), 3u);
  for (const long value : readings) {
    EXPECT_EQ(value, (5 * 3299) >> 3);
  }
  for (const auto& [t, high] : seen.pa4) {
    EXPECT_FALSE(high) << "PA4 rose at " << t;
  }
}

// With every other batch short (the batches that are read; the discarded ones in between are
// full and still refresh the buffer), a short reading mixes five fresh samples with three of
// the discarded batch before it. Across a step from 1 V to 3.3 V that shows: five 3299 mV and
// three 999 mV samples. The oracle predicts each reading from that rule.
TEST(FaultShortBatch, StaleEntriesRepeatThePreviousBatch) {
  const Observed seen =
      RunImage("steps:1@0,3.3@0.9,1@1.8", 2.5, Faults::ShortBatch(ShortBatchPlan{5, 2, 0}));
  ASSERT_TRUE(seen.oracle);
  EXPECT_TRUE(seen.oracle->ok()) << Describe(*seen.oracle);
  EXPECT_GE(seen.oracle->readings_checked, 4u);
  const auto readings = Readings(seen);
  const long mixed = (5 * 3299 + 3 * 999) >> 3;
  EXPECT_NE(std::find(readings.begin(), readings.end(), mixed), readings.end())
      << "no reading of " << mixed;
  EXPECT_EQ(readings.front(), (5 * 999) >> 3) << "entries 5 to 7 start at zero";
}

// No UART0 on the device: the console selects no port and stays silent, the controller goes on
// sampling and drives PA4 from its readings: high on the 3 V plateau, low on the 1 V ones.
TEST(FaultNoUart0, ConsoleSilentControllerWorks) {
  const Observed seen = RunImage("steps:1@0,3@1,1@2", 3.0, Faults::NoUart0());
  EXPECT_EQ(seen.stop, StopReason::TimeLimit);
  EXPECT_EQ(seen.uart_bytes, 0u);
  EXPECT_GT(seen.adc_samples, 1000u);
  std::vector<std::pair<double, bool>> edges;
  for (const auto& change : seen.pa4) {
    if (edges.empty() ? change.second : change.second != edges.back().second) {
      edges.push_back(change);
    }
  }
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].second);
  // Low readings hold 0.6 s, so the first reading of the plateau comes within one hold.
  EXPECT_GT(edges[0].first, 1.0);
  EXPECT_LT(edges[0].first, 1.0 + 0.61);
  EXPECT_FALSE(edges[1].second);
  EXPECT_GT(edges[1].first, 2.0);
  EXPECT_LT(edges[1].first, 2.0 + 0.001);  // high readings follow each other at once
}

// The transmitter stalls 0.25 s of every second: readings pace down (none completes inside a
// stall once the FIFO has drained), and every line that does leave is whole and right.
TEST(FaultUartStall, ReadingsPaceDownNothingLost) {
  const StallPlan plan{1.0, 0.25, 0.5};
  const Observed stalled = RunImage("3.0", 2.5, Faults::Stall(plan));
  const Observed free = RunImage("3.0", 2.5);
  ASSERT_TRUE(stalled.oracle);
  EXPECT_TRUE(stalled.oracle->ok()) << Describe(*stalled.oracle);
  const auto fewer = Readings(stalled).size();
  const auto normal = Readings(free).size();
  EXPECT_LT(fewer, normal * 85 / 100);
  EXPECT_GT(fewer, normal * 65 / 100);
  const double drain = 17 * 86.8e-6;  // what the FIFO held when the stall began
  for (const auto& [t, text] : stalled.lines) {
    for (const double start : {0.5, 1.5}) {
      EXPECT_FALSE(t > start + drain && t < start + plan.length)
          << "line '" << text << "' at " << t;
    }
  }
  for (const long value : Readings(stalled)) {
    EXPECT_EQ(value, 2999);  // 3.0 V: code 3723, 2999 mV
  }
}

}  // namespace
}  // namespace quorvel::sim
