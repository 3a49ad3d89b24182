// Control messages: every accepted shape, and malformed ones refused with a message naming
// what is wrong, before the input parser is even asked when the shape is wrong.
#include "serve/control.h"

#include <gtest/gtest.h>

namespace quorvel::sim::serve {
namespace {

// Accepts numbers of volts and "wave" as a stand-in for the waveform grammar.
ParsedInput TestParser(std::string_view setting) {
  // The result varies with time, so this source can be told apart from a constant one.
  if (setting == "wave") {
    return {[](double t) { return t; }, {}};
  }
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string text(setting);
  char* end = nullptr;
  const double volts = std::strtod(text.c_str(), &end);
  // Two checks are needed: an unmoved `end` means no number was found, as for "" or "sawtooth",
  // and a leftover character refuses text such as "1.5x".
  if (end == text.c_str() || *end != '\0') {
    return {{}, "bad waveform: " + text};
  }
  return {[volts](double) { return volts; }, {}};
}

// The index is the position in the Command variant, so reordering its alternatives breaks this
// table even if parsing still works.
TEST(ControlParse, AcceptsEveryCommand) {
  struct Case {
    const char* body;
    std::size_t index;  // of the Command alternative
  };
  // 0 and 3.3 are here because both ends of the voltage range are accepted; -0.1 and 3.31 are
  // refused below. In the raw string, \r stays a JSON escape that the JSON parser has to decode.
  const Case cases[] = {
      {R"({"cmd":"run"})", 0},
      {R"({"cmd":"pause"})", 1},
      {R"({"cmd":"reset"})", 2},
      {R"({"cmd":"pace","pace":"max"})", 3},
      {R"({"cmd":"ain3","volts":2.75})", 4},
      {R"({"cmd":"ain3","volts":0})", 4},
      {R"({"cmd":"ain3","volts":3.3})", 4},
      {R"({"cmd":"ain3","waveform":"wave"})", 4},
      {R"({"cmd":"uart","data":"hello\r"})", 5},
      {R"({"cmd":"press","button":"SW1","pressed":true})", 6},
      {R"({"cmd":"press","button":"SW2","pressed":false})", 6},
  };
  for (const auto& c : cases) {
    const auto result = ParseControl(c.body, TestParser);
    ASSERT_TRUE(result.ok()) << c.body << ": " << result.error();
    EXPECT_EQ(result.command().index(), c.index) << c.body;
  }
}

// Pace arrives as a string and must yield both the factor 100.0 and the same text as its name. A
// numeric voltage must also keep a text form, "2.75", beside a source that gives 2.75 at whatever
// time is asked, here 12 s.
TEST(ControlParse, CarriesTheValues) {
  const auto pace = ParseControl(R"({"cmd":"pace","pace":"100"})", TestParser);
  ASSERT_TRUE(pace.ok());
  EXPECT_EQ(std::get<PaceCommand>(pace.command()).pace.factor, 100.0);
  EXPECT_EQ(std::get<PaceCommand>(pace.command()).pace.name(), "100");

  const auto input = ParseControl(R"({"cmd":"ain3","volts":2.75})", TestParser);
  ASSERT_TRUE(input.ok());
  const auto& command = std::get<InputCommand>(input.command());
  EXPECT_EQ(command.setting, "2.75");
  EXPECT_EQ(command.source(12.0), 2.75);

  // The escape stands for one character but becomes two UTF-8 bytes, so the board is sent three
  // bytes in all.
  const auto uart = ParseControl(R"({"cmd":"uart","data":"a\u00e9"})", TestParser);
  ASSERT_TRUE(uart.ok());
  EXPECT_EQ(std::get<UartCommand>(uart.command()).bytes, "a\xc3\xa9");
}

TEST(ControlParse, RefusesMalformedMessages) {
  struct Case {
    std::string body;
    const char* error;  // part of the message
  };
  // Each body breaks one rule, and the fragment shows which check caught it. 1e999 overflows a
  // double, so it fails as JSON and not as a voltage out of range. The last body carries 4097
  // characters, one over the limit; building it by concatenation is why `body` is a std::string.
  const Case cases[] = {
      {"", "not JSON"},
      {"{\"cmd\":", "not JSON"},
      {"[1,2]", "JSON object"},
      {"{}", "needs \"cmd\""},
      {R"({"cmd":7})", "needs \"cmd\""},
      {R"({"cmd":"explode"})", "unknown command"},
      {R"({"cmd":"run","now":true})", "unknown key \"now\""},
      {R"({"cmd":"pace"})", "pace needs"},
      {R"({"cmd":"pace","pace":10})", "pace needs"},
      {R"({"cmd":"pace","pace":"1000"})", "unknown pace"},
      {R"({"cmd":"ain3"})", "exactly one"},
      {R"({"cmd":"ain3","volts":1,"waveform":"wave"})", "exactly one"},
      {R"({"cmd":"ain3","volts":"1"})", "must be a number"},
      {R"({"cmd":"ain3","volts":-0.1})", "outside the pin's 0 to 3.3 V"},
      {R"({"cmd":"ain3","volts":3.31})", "outside the pin's 0 to 3.3 V"},
      {R"({"cmd":"ain3","volts":1e999})", "not JSON"},
      {R"({"cmd":"ain3","waveform":""})", "1 to 256"},
      {R"({"cmd":"ain3","waveform":"sawtooth"})", "bad waveform: sawtooth"},
      {R"({"cmd":"uart"})", "uart needs"},
      {R"({"cmd":"press","button":"SW3","pressed":true})", "\"SW1\" or \"SW2\""},
      {R"({"cmd":"press","button":"SW1"})", "true or false"},
      {R"({"cmd":"press","button":"SW1","pressed":1})", "true or false"},
      {R"({"cmd":"uart","data":""})", "empty"},
      {R"({"cmd":"uart","data":")" + std::string(4097, 'x') + "\"}", "longer than 4096"},
  };
  for (const auto& c : cases) {
    const auto result = ParseControl(c.body, TestParser);
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_NE(result.error().find(c.error), std::string::npos)
        << c.body << " gave: " << result.error();
  }
}

}  // namespace
}  // namespace quorvel::sim::serve
