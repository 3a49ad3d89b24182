// Scenario loading: a full file reads into the expected steps; every malformed file is refused
// with a message that names the line and what is wrong; durations parse with their units.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scenario/scenario.h"

namespace quorvel::sim {
namespace {

// The raw string leaves backslashes alone, so the \r in uart0 is decoded as YAML, not by C++.
// ASSERT guards the sizes, since the indexing after it would read out of bounds on a short list.
TEST(ScenarioParse, ReadsEveryElement) {
  const Scenario s = ParseScenario(R"(
name: threshold
inputs:
  ain3: "1.0"
timeline:
  - at: 0.5s
    ain3: "ramp:1:3:1"
  - at: 2s
    uart0: "hi\r"
forbid:
  - ERROR
steps:
  - wait_line: "^ADC ->$"
  - wait_line: {match: "^[0-9]+$", within: 20ms}
  - never_line: {match: "^[0-9]+$", for: 590ms}
  - wait_pin: {pin: PA4, level: high, within: 3s}
  - hold_pin: {pin: pa4, level: 1, for: 0.1 s}
  - reading: {min: 2601, max: 3299, count: 3}
  - wait_reading: {max: 2600, within: 5s}
  - wait: 75us
  - set: {ain3: "2.0+noise:0.01:7"}
  - send: {uart0: "x"}
)",
                                   Describe(BoardKind::Controller));
  EXPECT_EQ(s.name, "threshold");
  ASSERT_EQ(s.inputs.size(), 1u);
  EXPECT_EQ(s.inputs[0].ain, 3u);
  ASSERT_EQ(s.timeline.size(), 2u);
  EXPECT_DOUBLE_EQ(s.timeline[0].at, 0.5);
  EXPECT_EQ(s.timeline[1].sends[0].bytes, "hi\r");
  ASSERT_EQ(s.forbid.size(), 1u);
  ASSERT_EQ(s.steps.size(), 10u);
  EXPECT_EQ(s.steps[0].kind, Step::Kind::WaitLine);
  EXPECT_DOUBLE_EQ(s.steps[0].seconds, 1.0);  // the default limit
  EXPECT_DOUBLE_EQ(s.steps[1].seconds, 0.02);
  EXPECT_EQ(s.steps[2].kind, Step::Kind::NeverLine);
  EXPECT_DOUBLE_EQ(s.steps[2].seconds, 0.59);
  EXPECT_EQ(s.steps[3].pin, (PinName{'A', 4}));
  EXPECT_TRUE(s.steps[3].high);
  EXPECT_EQ(s.steps[4].kind, Step::Kind::HoldPin);
  EXPECT_EQ(s.steps[5].count, 3u);
  EXPECT_EQ(s.steps[5].min, 2601);
  EXPECT_EQ(s.steps[6].max, 2600);
  // A missing min becomes the lowest long, so every value passes the lower comparison and only max
  // decides.
  EXPECT_EQ(s.steps[6].min, std::numeric_limits<long>::min());
  EXPECT_DOUBLE_EQ(s.steps[7].seconds, 75e-6);
  EXPECT_EQ(s.steps[8].inputs[0].waveform, "2.0+noise:0.01:7");
  EXPECT_EQ(s.steps[9].sends[0].uart, 0u);
  EXPECT_EQ(s.steps[9].line, 22);  // the text starts with an empty line
  // The limits add up to 10.710075 s, counting 1 s each for the first wait_line and the reading,
  // which give none. set and send take no time, and the timeline entry at 2 s falls within the sum
  // and adds nothing.
  EXPECT_NEAR(ScenarioDeadline(s), 1 + 0.02 + 0.59 + 3 + 0.1 + 1 + 5 + 75e-6, 1e-9);
}

// Covers three ways to write a press: a bare name, a map with a pin and a map with a button. On
// this board SW1 is PF4 and SW2 is PF0.
TEST(ScenarioParse, PinStepsNameTheirPinLevelAndHold) {
  const Scenario s = ParseScenario(
      "steps:\n"
      "  - set_pin: {pin: PF0, level: low}\n"
      "  - set_pin: {pin: PB3, level: open}\n"
      "  - press: SW1\n"
      "  - press: {pin: PD2, for: 20ms}\n"
      "  - press: {button: SW2, for: 1s}\n",
      Describe(BoardKind::Launchpad));
  ASSERT_EQ(s.steps.size(), 5u);
  EXPECT_EQ(s.steps[0].kind, Step::Kind::SetPin);
  EXPECT_EQ(s.steps[0].pin, (PinName{'F', 0}));
  // Compared as optionals because low and open must stay apart: low is a present false, open an
  // empty value that leaves the pin undriven.
  EXPECT_EQ(s.steps[0].drive, std::optional<bool>(false));
  EXPECT_EQ(s.steps[1].drive, std::nullopt);
  EXPECT_EQ(s.steps[2].kind, Step::Kind::Press);
  EXPECT_EQ(s.steps[2].pin, (PinName{'F', 4}));
  // This press gives no `for`, so it gets the default hold of 0.1 s.
  EXPECT_DOUBLE_EQ(s.steps[2].seconds, 0.1);
  EXPECT_EQ(s.steps[3].pin, (PinName{'D', 2}));
  EXPECT_DOUBLE_EQ(s.steps[3].seconds, 0.02);
  EXPECT_EQ(s.steps[4].pin, (PinName{'F', 0}));
  EXPECT_DOUBLE_EQ(s.steps[4].seconds, 1.0);
}

// A button is one of the run's board: the LaunchPad has SW1 and SW2, the controller board none.
// A pin named directly is taken on every board; anything else is refused naming its line.
TEST(ScenarioParse, PressLooksTheButtonUpOnTheRunsBoard) {
  // A row expects either success, with `pin` set and an empty message, or refusal, with no pin and
  // part of the error text.
  struct Case {
    BoardKind board;
    const char* step;
    std::optional<PinName> pin;  // nullopt: refused
    const char* message;         // a part of the error
  };
  // PF4 is accepted on the controller board although it has no buttons, while SW1 and SW2 are
  // refused there.
  const Case cases[] = {
      {BoardKind::Launchpad, "press: SW1", PinName{'F', 4}, ""},
      {BoardKind::Launchpad, "press: {button: SW2}", PinName{'F', 0}, ""},
      {BoardKind::Launchpad, "press: {pin: PF4}", PinName{'F', 4}, ""},
      {BoardKind::Controller, "press: PF4", PinName{'F', 4}, ""},
      {BoardKind::Controller, "press: {pin: PA4, for: 5ms}", PinName{'A', 4}, ""},
      {BoardKind::Controller, "press: SW1", std::nullopt,
       "line 3: press: 'SW1' is neither a button of the controller board nor a pin like PF4"},
      {BoardKind::Controller, "press: {button: SW2}", std::nullopt,
       "line 3: press: 'SW2' is neither a button of the controller board nor a pin like PF4"},
      {BoardKind::Launchpad, "press: SW9", std::nullopt,
       "line 3: press: 'SW9' is neither a button of the launchpad board nor a pin like PF4"},
      {BoardKind::Launchpad, "press: {button: red}", std::nullopt,
       "line 3: press: 'red' is not a button of the launchpad board"},
  };
  for (const auto& c : cases) {
    const std::string yaml = std::string("steps:\n  - wait: 1ms\n  - ") + c.step + "\n";
    SCOPED_TRACE(std::string(Describe(c.board).name) + ": " + c.step);
    try {
      const Scenario s = ParseScenario(yaml, Describe(c.board));
      // Reached only when parsing succeeded, so a row that expects refusal fails here. ASSERT
      // leaves the whole test, and the rows after it aren't tried.
      ASSERT_TRUE(c.pin.has_value()) << "accepted";
      ASSERT_EQ(s.steps.size(), 2u);
      EXPECT_EQ(s.steps[1].kind, Step::Kind::Press);
      EXPECT_EQ(s.steps[1].pin, *c.pin);
    } catch (const ScenarioError& e) {
      EXPECT_FALSE(c.pin.has_value()) << e.what();
      // Rows that expect success carry an empty message, which find() locates at position 0, so
      // for them only the check above can fail.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ScenarioParse, RefusesMalformedFilesNamingTheLine) {
  struct Case {
    const char* yaml;
    const char* message;  // a part of the error
  };
  // The first rows break the YAML or the top-level shape, later ones a step, an input or a
  // timeline entry. Messages are matched in part; where a row includes a line number, that number
  // is checked too.
  const Case cases[] = {
      {"steps: [", "line"},
      {"- a\n- b\n", "mapping"},
      {"name: x\n", "non-empty list of steps"},
      {"steps: []\n", "non-empty list of steps"},
      {"stepz:\n  - wait: 1s\n", "line 1: unknown key 'stepz'"},
      {"steps:\n  - wait_line: {match: '(', within: 1s}\n", "line 2: bad regular expression"},
      {"steps:\n  - wait_line: {match: a, within: soon}\n", "line 2: within: 'soon' is not a"},
      {"steps:\n  - wait_line: {match: a, timeout: 1s}\n", "unknown key 'timeout' in wait_line"},
      {"steps:\n  - wait_pin: {pin: PG9, level: high}\n", "pin must be like PA4"},
      {"steps:\n  - wait_pin: {pin: PA4, level: up}\n", "level must be high or low"},
      {"steps:\n  - hold_pin: {pin: PA4, level: low}\n", "needs pin, level and for"},
      {"steps:\n  - never_line: '^1$'\n", "never_line needs 'for'"},
      {"steps:\n  - reading: {within: 1s}\n", "needs min, max or both"},
      {"steps:\n  - reading: {min: 5, max: 1}\n", "min is above max"},
      {"steps:\n  - reading: {min: 1.5}\n", "min must be an integer"},
      {"steps:\n  - reading: {min: 1, count: 0}\n", "count must be 1 to 100000"},
      {"steps:\n  - jump: 1s\n", "unknown step 'jump'"},
      {"steps:\n  - wait: 1s\n    wait_line: a\n", "one key"},
      {"inputs: {ain3: 'wobble:1'}\nsteps:\n  - wait: 1s\n", "line 1: bad waveform"},
      {"inputs: {ain99: '1'}\nsteps:\n  - wait: 1s\n", "unknown analog input 'ain99'"},
      {"timeline:\n  - ain3: '1'\nsteps:\n  - wait: 1s\n", "needs 'at'"},
      {"timeline:\n  - {at: 2s, ain3: '1'}\n  - {at: 1s, ain3: '2'}\nsteps:\n  - wait: 1s\n",
       "time order"},
      {"timeline:\n  - {at: 1s, uart7: 'x'}\nsteps:\n  - wait: 1s\n", "unknown UART 'uart7'"},
      {"steps:\n  - send: {uart0: [1, 2]}\n", "single value"},
      {"steps:\n  - wait_line: {match: a, uart: 5}\n", "uart must be 0, 1 or 2"},
      {"steps:\n  - set_pin: {pin: PF4}\n", "set_pin needs pin and level"},
      {"steps:\n  - set_pin: {pin: PF4, level: up}\n", "level must be high, low or open"},
      {"steps:\n  - press: {button: SW1, pin: PF4}\n", "a button or a pin (one of them)"},
      {"steps:\n  - press: {button: SW1, for: soon}\n", "for: 'soon' is not a"},
  };
  // The LaunchPad has SW1, so the last two press rows fail for naming both a button and a pin and
  // for a bad duration, not for an unknown button.
  for (const auto& c : cases) {
    try {
      (void)ParseScenario(c.yaml, Describe(BoardKind::Launchpad));
      // Records the row and goes on, so that one run shows all rows wrongly accepted.
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.yaml << "\n  gave: " << e.what();
    }
  }
}

// A file that can't be read raises the same type as a malformed one, so a caller can handle both
// in one place.
TEST(ScenarioLoad, MissingFileIsAnError) {
  EXPECT_THROW(LoadScenario("/nonexistent/scenario.yaml", Describe(BoardKind::Controller)),
               ScenarioError);
}

TEST(ParseScenarioDuration, UnitsAndErrors) {
  // A bare number is seconds, and a space before the unit is allowed. EXPECT_DOUBLE_EQ tolerates
  // the last-place rounding that scaling such as 75 times 1e-6 may leave.
  const std::pair<const char*, double> good[] = {{"2s", 2},      {"600ms", 0.6}, {"75us", 75e-6},
                                                 {"0.6 s", 0.6}, {"1.5", 1.5},   {"10ns", 1e-8}};
  for (const auto& [text, seconds] : good) {
    EXPECT_DOUBLE_EQ(ParseScenarioDuration(text), seconds) << text;
  }
  // Refused are an empty text, a unit without a number, an unknown unit, a minus sign, an exponent
  // and a doubled decimal point.
  for (const char* bad : {"", "s", "1 min", "-1s", "1e3s", "ms", "1..2s"}) {
    EXPECT_THROW(ParseScenarioDuration(bad), ScenarioError) << bad;
  }
}

}  // namespace
}  // namespace quorvel::sim
