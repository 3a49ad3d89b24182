// Batches for the page: readings found in console lines, PA4 tracking, console budget and the
// thinning of long series; events fed from a debugger's thread while the session reads.
#include "serve/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace quorvel::sim::serve {
namespace {

void Feed(BatchBuilder& batch, std::string_view text, double t0 = 0.0) {
  double t = t0;
  for (const char c : text) {
    batch.uart0_byte(t, static_cast<std::uint8_t>(c));
    t += 1e-4;
  }
}

struct ReadingCase {
  const char* text;
  std::vector<double> readings;
};

TEST(BatchReadings, OnlyDigitLinesAreReadings) {
  const ReadingCase cases[] = {
      {"ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n", {}},
      {"2601\r\n", {2601}},
      {"0\r\n3299\r\n", {0, 3299}},
      {"12a\r\n-5\r\n 7\r\n", {}},
      {"007\r\n00\r\n", {}},   // the firmware's %d never prints a leading zero
      {"1234567890\r\n", {}},  // ten digits: not a reading of this board
      {"17", {}},              // not finished yet
      {"17\n", {17}},          // LF alone also ends a line
  };
  for (const auto& c : cases) {
    BatchBuilder batch;
    Feed(batch, c.text);
    const auto json = batch.take();
    std::vector<double> got;
    for (const auto& point : json["readings"]) {
      got.push_back(point[1].get<double>());
    }
    EXPECT_EQ(got, c.readings) << "text: " << c.text;
  }
}

TEST(BatchReadings, StampedWhenTheLineEnds) {
  BatchBuilder batch;
  Feed(batch, "42\r\n", 1.0);  // bytes at 1.0000, 1.0001, 1.0002, 1.0003
  const auto json = batch.take();
  ASSERT_EQ(json["readings"].size(), 1u);
  EXPECT_NEAR(json["readings"][0][0].get<double>(), 1.0003, 1e-12);
  EXPECT_EQ(batch.last_reading(), 42);
}

TEST(BatchPins, TracksPa4Only) {
  BatchBuilder batch;
  batch.pin_changed(0.1, 'A', 4, true);
  batch.pin_changed(0.2, 'A', 5, false);
  batch.pin_changed(0.3, 'B', 4, false);
  EXPECT_TRUE(batch.pa4());
  batch.pin_changed(0.4, 'A', 4, false);
  const auto json = batch.take();
  EXPECT_EQ(json["pa4"], nlohmann::json::parse("[[0.1,1.0],[0.4,0.0]]"));
  EXPECT_FALSE(batch.pa4());
}

TEST(BatchPins, KeepsTheLevelOfEveryPinAcrossBatches) {
  BatchBuilder batch;
  batch.pin_changed(0.1, 'F', 1, true);
  batch.pin_changed(0.2, 'A', 4, true);
  batch.pin_changed(0.3, 'F', 3, true);
  batch.take();
  batch.pin_changed(0.4, 'F', 1, false);
  batch.take();
  EXPECT_EQ(batch.pins(),
            (std::map<std::string, bool>{{"PA4", true}, {"PF1", false}, {"PF3", true}}));
}

TEST(BatchConsole, OverBudgetDropsOldestWholeLines) {
  BatchBuilder batch(BatchLimits{.console_bytes = 16});
  const std::string text = "1111\r\n2222\r\n3333\r\n4444\r\n55";
  Feed(batch, text);
  const auto json = batch.take();
  const auto console = json["console"].get<std::string>();
  EXPECT_EQ(console, "3333\r\n4444\r\n55");
  EXPECT_EQ(json["dropped"].get<std::size_t>() + console.size(), text.size());
  EXPECT_EQ(json["dropped_lines"], 2);  // "1111" and "2222"
  // The next batch starts afresh.
  Feed(batch, "6\r\n");
  const auto next = batch.take();
  EXPECT_EQ(next["console"], "6\r\n");
  EXPECT_EQ(next["dropped"], 0);
}

TEST(BatchConsole, EveryByteValueSurvivesAsOneCodePoint) {
  BatchBuilder batch;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  Feed(batch, all);
  // Dumped and parsed back as a page would: code point n is byte n.
  const auto text = nlohmann::json::parse(batch.take().dump())["console"].get<std::string>();
  std::u32string decoded;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      decoded.push_back(lead);
      i += 1;
    } else {
      decoded.push_back(((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
      i += 2;
    }
  }
  ASSERT_EQ(decoded.size(), 256u);
  for (char32_t b = 0; b < 256; ++b) {
    EXPECT_EQ(decoded[b], b);
  }
}

TEST(ThinSeries, KeepsEndsAndExtremesWithinBudget) {
  Series points;
  for (int i = 0; i < 10000; ++i) {
    points.emplace_back(i * 1e-3, 1000.0);
  }
  points[4321].second = 2700.0;  // one crossing of the threshold
  points[777].second = 5.0;
  const Series thin = ThinSeries(points, 100);
  EXPECT_LE(thin.size(), 102u);
  EXPECT_EQ(thin.front(), points.front());
  EXPECT_EQ(thin.back(), points.back());
  EXPECT_NE(std::find(thin.begin(), thin.end(), points[4321]), thin.end());
  EXPECT_NE(std::find(thin.begin(), thin.end(), points[777]), thin.end());
  EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end()));
}

TEST(ThinSeries, ShortSeriesUntouched) {
  const Series points = {{0.0, 1.0}, {0.5, 2.0}, {1.0, 3.0}};
  EXPECT_EQ(ThinSeries(points, 100), points);
}

// A debugger steps the board on its own thread, so the board's events arrive there while the
// session thread reads the levels and takes batches (ThreadSanitizer checks the sharing).
TEST(BatchBuilder, EventsFromAnotherThreadWhileTheSessionTakesBatches) {
  BatchBuilder batch;
  constexpr int kLines = 300;  // fewer than a batch keeps before it thins a series
  std::thread board([&batch] {
    for (int i = 0; i < kLines; ++i) {
      Feed(batch, std::to_string(i) + "\r\n", i * 1e-3);
      batch.pin_changed(i * 1e-3, 'A', 4, i % 2 == 0);
    }
  });
  std::size_t readings = 0;
  bool done = false;
  while (!done) {
    done = batch.last_reading() == kLines - 1;
    (void)batch.pa4();
    (void)batch.pins();
    readings += batch.take()["readings"].size();
  }
  board.join();
  readings += batch.take()["readings"].size();
  EXPECT_EQ(readings, static_cast<std::size_t>(kLines));
  EXPECT_FALSE(batch.pa4());
}

}  // namespace
}  // namespace quorvel::sim::serve
