// The console line rule every observer shares (LF ends a line, a CR right before it is the
// line ending, other bytes kept, over-long lines cut) and what counts as a reading.
#include "util/console_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim {
namespace {

std::vector<ConsoleLine> Assemble(LineAssembler& lines, std::string_view bytes) {
  std::vector<ConsoleLine> got;
  for (const char c : bytes) {
    if (auto line = lines.push(static_cast<std::uint8_t>(c))) {
      got.push_back(*line);
    }
  }
  return got;
}

TEST(LineAssembler, SplitsAtLfAndStripsTheCrOfTheEnding) {
  LineAssembler lines;
  const auto got = Assemble(lines, "ADC ->\r\n\r\n2600\n12");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "ADC ->");
  EXPECT_TRUE(got[0].crlf);
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(got[2].text, "2600");
  EXPECT_FALSE(got[2].crlf);
  EXPECT_EQ(lines.partial(), "12");
  EXPECT_FALSE(lines.at_line_start());
}

TEST(LineAssembler, KeepsACrThatDoesNotEndTheLine) {
  LineAssembler lines;
  std::vector<std::string> got;
  for (const auto& line : Assemble(lines, "a\rb\r\n\r\r\n")) {
    got.push_back(line.text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a\rb", "\r"}));
  EXPECT_TRUE(lines.at_line_start());
}

TEST(LineAssembler, CutsOverLongLines) {
  LineAssembler lines;
  const auto got = Assemble(lines, std::string(LineAssembler::kMaxLine * 2 + 5, 'x') + "\r\n");
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].text.size(), LineAssembler::kMaxLine);
    EXPECT_TRUE(got[i].cut);
  }
  EXPECT_EQ(got[2].text, "xxxxx");
  EXPECT_FALSE(got[2].cut);
  EXPECT_TRUE(got[2].crlf);
}

TEST(LineAssembler, ACrAtTheCapIsStillTheLineEnding) {
  LineAssembler lines;
  const auto got = Assemble(lines, std::string(LineAssembler::kMaxLine, 'x') + "\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), LineAssembler::kMaxLine);
  EXPECT_TRUE(got[0].crlf);
}

TEST(ParseReading, DecimalAloneOnTheLine) {
  EXPECT_EQ(ParseReading("2600"), 2600);
  EXPECT_EQ(ParseReading("0"), 0);
  EXPECT_EQ(ParseReading("999999999"), 999999999);
  // The firmware prints a non-negative int with %d: no sign, no leading zero, at most 9 digits.
  for (const char* bad :
       {"", " 12", "12 ", "+3", "-5", "007", "00", "1234567890", "ADC ->", "1a", "1\r"}) {
    EXPECT_EQ(ParseReading(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvel::sim
