// The board tracer on a hand-driven 40 MHz clock: pins with their first driven level, a UART
// byte drawn bit by bit at its own time although reported at the end of its frame (and a pin
// change inside that frame kept in order), the analog input on its sampling grid, the end time.
#include "trace/board_tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "seams/tests/manual_scheduler.h"
#include "trace/tests/vcd_reader.h"

namespace quorvel::sim {
namespace {

using testing::ManualScheduler;
using testing::ReadVcd;

class StepInput final : public AnalogInputs {
 public:
  double volts(unsigned ain, double seconds) const override {
    return ain == 3 && seconds >= 0.001 ? 2.7 : 1.0;
  }
};

TEST(BoardTracer, PlacesEveryChangeAtItsVirtualTime) {
  ManualScheduler scheduler(40'000'000);
  StepInput input;
  std::ostringstream out;
  const double frame = 10.0 / 115200.0;
  {
    BoardTracer tracer(out, scheduler, input, TraceOptions{}, [frame](unsigned) { return frame; });
    scheduler.advance_to(scheduler.cycles_for_seconds(0.0005));
    tracer.pin_changed('A', 4, false);
    tracer.pin_changed('B', 0, true);  // not traced
    scheduler.advance_to(scheduler.cycles_for_seconds(0.00195));
    tracer.pin_changed('A', 4, true);  // inside the frame of the byte reported below
    scheduler.advance_to(scheduler.cycles_for_seconds(0.002));
    tracer.uart_tx(0, 0x55);
    scheduler.advance_to(scheduler.cycles_for_seconds(0.003));
    tracer.pin_changed('A', 4, false);
    scheduler.advance_to(scheduler.cycles_for_seconds(0.005));
    tracer.finish();
    tracer.pin_changed('A', 4, true);  // after the end: ignored
  }
  const auto trace = ReadVcd(out.str());
  EXPECT_EQ(trace.end_time, 5'000'000u);
  ASSERT_EQ(trace.vars.size(), 3u);

  EXPECT_EQ(trace.at("PA4", 499'999), "z");
  EXPECT_EQ(trace.at("PA4", 500'000), "0");
  EXPECT_EQ(trace.at("PA4", 1'950'000), "1");
  EXPECT_EQ(trace.at("PA4", 3'000'000), "0");

  // 'U' (0x55) 8-N-1: start 0, then 1 0 1 0 1 0 1 0 (LSB first), stop 1; idle high around it.
  const double bit = frame * 1e9 / 10.0;
  const double start = 2'000'000.0 - 10.0 * bit;
  const char expected[] = "0101010101";
  EXPECT_EQ(trace.at("UART0_TX", static_cast<std::uint64_t>(start - bit / 2)), "1");
  for (unsigned b = 0; b < 10; ++b) {
    const auto mid = static_cast<std::uint64_t>(start + (b + 0.5) * bit);
    EXPECT_EQ(trace.at("UART0_TX", mid), std::string(1, expected[b])) << "bit " << b;
  }
  EXPECT_EQ(trace.of("UART0_TX").front().time, 0u);
  EXPECT_EQ(trace.of("UART0_TX")[1].time, static_cast<std::uint64_t>(std::llround(start)));

  // The analog input: 1.0 V up to its step at 1 ms, where the 100 us grid catches it.
  EXPECT_EQ(trace.at("AIN3", 999'999), "1");
  EXPECT_EQ(trace.at("AIN3", 1'000'000), "2.7");
  EXPECT_EQ(trace.of("AIN3").size(), 2u);
  EXPECT_EQ(scheduler.pending(), 0u);  // sampling stopped with the trace
}

TEST(PinNames, ParseAndPrint) {
  EXPECT_EQ(ParsePinName("PA4"), (PinName{'A', 4}));
  EXPECT_EQ(ParsePinName("pf7"), (PinName{'F', 7}));
  for (const char* bad : {"PG1", "PA8", "A4", "PA", "PA44", ""}) {
    EXPECT_EQ(ParsePinName(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ToString(PinName{'E', 0}), "PE0");
}

}  // namespace
}  // namespace quorvel::sim
