// The run chart: what it records from board events on a hand-driven clock, and a real gnuplot
// drawing a PNG of the expected size (checked from the file's own header).
#include "trace/run_plot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::ManualScheduler;

// Drives RunPlot with a triangle-shaped input voltage, console text and pin changes, then checks
// the recorded series, the gnuplot script and a drawn PNG. The manual clock is advanced before
// events are fed, so they take the time at which it stands. finish() closes the recording and
// comes before script() or draw() in these tests. The triangle has a period of 4 s and peaks at
// 3.3 V after 2 s, so the expected values can be worked out by hand.
class Triangle final : public AnalogInputs {
 public:
  double volts(unsigned, double t) const override {
    const double phase = std::fmod(t, 4.0);
    return phase < 2 ? 3.3 * phase / 2 : 3.3 * (4 - phase) / 2;
  }
};

// Sends a whole line on UART 0 without moving the clock, so its bytes share one time. The CR LF is
// added here because the reading is complete only at the line ending.
void Line(RunPlot& plot, const std::string& text) {
  for (const char c : text + "\r\n") {
    plot.uart_tx(0, static_cast<std::uint8_t>(c));
  }
}

TEST(RunPlot, RecordsInputReadingsAndPin) {
  ManualScheduler scheduler(40'000'000);
  Triangle input;
  RunPlot plot(scheduler, input);
  Line(plot, "ADC ->");  // not a reading
  scheduler.advance_to(scheduler.cycles_for_seconds(0.5));
  // At 0.5 s the triangle gives 3.3 * 0.5 / 2 = 0.825 V, sent as 825 mV; at 1.7 s it gives 2.805
  // V.
  Line(plot, "825");
  plot.pin_changed('A', 4, false);
  plot.pin_changed('A', 5, true);  // another pin
  scheduler.advance_to(scheduler.cycles_for_seconds(1.7));
  Line(plot, "2805");
  plot.pin_changed('A', 4, true);
  scheduler.advance_to(scheduler.cycles_for_seconds(2.0));
  plot.finish();
  scheduler.advance_to(scheduler.cycles_for_seconds(3.0));  // nothing after finish
  Line(plot, "9");

  ASSERT_EQ(plot.readings().size(), 2u);
  EXPECT_DOUBLE_EQ(plot.readings()[0].seconds, 0.5);
  EXPECT_EQ(plot.readings()[1].value, 2805);
  ASSERT_EQ(plot.pin().size(), 2u);
  EXPECT_EQ(plot.pin()[1].value, 1);
  // Both ends are sampled, so 2 s at 1 ms gives 2000 steps and 2001 points.
  ASSERT_EQ(plot.input().size(), 2001u);  // every millisecond from 0 to 2 s
  EXPECT_NEAR(plot.input().back().value, 3.3, 1e-9);
  const std::string script = plot.script("out.png");
  EXPECT_NE(script.find("set output \"out.png\""), std::string::npos);
  EXPECT_NE(script.find("set xrange [0:2]"), std::string::npos) << script.substr(0, 200);
}

TEST(RunPlot, GnuplotDrawsThePng) {
  if (std::system("command -v gnuplot > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gnuplot is not installed (tools/bootstrap.sh installs gnuplot-nox)";
  }
  ManualScheduler scheduler(40'000'000);
  Triangle input;
  RunPlot plot(scheduler, input);
  for (int i = 1; i <= 40; ++i) {
    scheduler.advance_to(scheduler.cycles_for_seconds(0.1 * i));
    const double v = input.volts(3, 0.1 * i);
    Line(plot, std::to_string(static_cast<int>(v * 1000)));
    // The pin is high for i = 16 to 24, where the triangle is at 2.64 V or more, so the chart has
    // both edges to draw.
    plot.pin_changed('A', 4, v * 1000 > 2600);
  }
  plot.finish();
  // The process id keeps test runs going on at the same time from sharing one file.
  const auto png = std::filesystem::temp_directory_path() /
                   ("quorvel-run-plot-test-" + std::to_string(::getpid()) + ".png");
  // A file left from an earlier run must not pass for the result of this drawing.
  std::filesystem::remove(png);
  const auto error = plot.draw(png.string());
  ASSERT_FALSE(error.has_value()) << *error;
  std::ifstream in(png, std::ios::binary);
  // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // width and height. Zero filling makes a short read fail the comparisons.
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, header));
  // PNG stores integers with the high byte first: 1200 is 00 00 04 B0, that is 4 * 256 + 176.
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  EXPECT_EQ(be32(16), 1200);  // IHDR width
  EXPECT_EQ(be32(20), 800);   // IHDR height
  // The copy has to be made before the temporary file is removed below.
  if (const char* keep = std::getenv("QUORVEL_KEEP_PLOT"); keep != nullptr) {
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(png);
}

TEST(RunPlot, ReportsAFailedDrawing) {
  ManualScheduler scheduler(40'000'000);
  Triangle input;
  RunPlot plot(scheduler, input);
  plot.finish();
  // The directory does not exist, so the PNG cannot be written and draw() has to return an error
  // text.
  EXPECT_TRUE(plot.draw("/nonexistent-dir/x.png").has_value());
}

}  // namespace
}  // namespace quorvel::sim
