// What the application puts on the UART0 transmit line through the console library: the banner
// once, then one decimal line per reading, LF leaving as CR LF; passes without a reading print
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_harness.h"

namespace quorvel::app_test {
namespace {

const std::string kBanner = "ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n";

TEST(ConsoleOutput, BannerIsTheFirst33BytesAndPassesWithoutReadingPrintNothing) {
  RunMain({}, 3);
  EXPECT_EQ(kBanner.size(), 33u);
  EXPECT_EQ(fake::Wire(kUart0Base), kBanner);
}

struct LineRow {
  uint32_t raw;
  std::string line;
};

class ConsoleReading : public ::testing::TestWithParam<LineRow> {};

TEST_P(ConsoleReading, FollowsTheBanner) {
  RunMain({{Eight(GetParam().raw)}}, 2);
  EXPECT_EQ(fake::Wire(kUart0Base), kBanner + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConsoleReading,
                         ::testing::Values(LineRow{0, "0\r\n"}, LineRow{13, "10\r\n"},
                                           LineRow{2048, "1650\r\n"}, LineRow{3228, "2600\r\n"},
                                           LineRow{4095, "3299\r\n"}),
                         [](const auto& row) { return "Raw" + std::to_string(row.param.raw); });

TEST(ConsoleOutput, UnchangedInputGivesOneLinePerReading) {
  RunMain({{Eight(3500)}, {Eight(3500), "IntMasterEnable"}}, 3);
  EXPECT_EQ(fake::Wire(kUart0Base), kBanner + "2819\r\n2819\r\n");
}

}  // namespace
}  // namespace quorvel::app_test
