// UART line assembly (CR dropped, the LF's time kept, over-long lines cut) and readings.
#include "trace/board_observers.h"

#include <gtest/gtest.h>

namespace quorvel::sim {
namespace {

// Feeds a LineAssembler byte by byte with a time for each byte, then checks the lines it returns
// and the text still held in partial(). A line comes back only from the push that completes it, so
// each loop tests the optional before using it. ParseReading is checked separately on whole
// strings.
TEST(LineAssembler, SplitsAtLfAndDropsCr) {
  LineAssembler lines;
  std::vector<UartLineText> got;
  Cycles t = 0;
  // The first LF is the eighth byte, after six characters and the CR, hence cycle 8 below.
  for (const char c : std::string_view("ADC ->\r\n\r\n2600\r\n12")) {
    if (auto line = lines.push(static_cast<std::uint8_t>(c), ++t, 0.5)) {
      got.push_back(*line);
    }
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "ADC ->");
  EXPECT_EQ(got[0].cycle, 8u);
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(got[2].text, "2600");
  EXPECT_EQ(got[2].seconds, 0.5);
  EXPECT_EQ(lines.partial(), "12");
}

TEST(LineAssembler, CutsOverLongLines) {
  LineAssembler lines;
  int cut = 0;
  for (std::size_t i = 0; i < LineAssembler::kMaxLine * 2 + 5; ++i) {
    if (auto line = lines.push('x', i, 0)) {
      EXPECT_EQ(line->text.size(), LineAssembler::kMaxLine);
      ++cut;
    }
  }
  // Two full pieces leave five bytes, which stay in partial() because no LF follows.
  EXPECT_EQ(cut, 2);
  EXPECT_EQ(lines.partial().size(), 5u);
}

TEST(ParseReading, DecimalAloneOnTheLine) {
  EXPECT_EQ(ParseReading("2600"), 2600);
  EXPECT_EQ(ParseReading("0"), 0);
  EXPECT_EQ(ParseReading("-5"), -5);
  for (const char* bad : {"", " 12", "12 ", "+3", "ADC ->", "1a"}) {
    EXPECT_EQ(ParseReading(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvel::sim
