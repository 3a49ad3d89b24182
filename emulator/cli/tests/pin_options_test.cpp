// The pin input options: what each well-formed --pin, --press and --board means, and the one
// line each malformed one gets.
#include "cli/pin_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/run_options.h"

namespace quorvel::sim {
namespace {

const BoardDescription& Launchpad() { return Describe(BoardKind::Launchpad); }

TEST(PinOption, LevelsAndTimes) {
  struct Case {
    const char* text;
    std::vector<PinChangeAt> expected;
  };
  // A level without a time applies at 0, commas separate changes of the same pin, and z in either
  // case becomes nullopt. Times without a unit are seconds; 250ms gives 0.25.
  const Case cases[] = {
      {"PF4=0", {{'F', 4, false, 0.0}}},
      {"PF4=0@0,1@0.25", {{'F', 4, false, 0.0}, {'F', 4, true, 0.25}}},
      {"PB7=1@250ms,z@1.5s", {{'B', 7, true, 0.25}, {'B', 7, std::nullopt, 1.5}}},
      {"PA0=Z@75us", {{'A', 0, std::nullopt, 75e-6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto changes = ParsePinOption(c.text);
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(changes.size(), c.expected.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].port, c.expected[i].port);
      EXPECT_EQ(changes[i].pin, c.expected[i].pin);
      EXPECT_EQ(changes[i].level, c.expected[i].level);
      EXPECT_NEAR(changes[i].seconds, c.expected[i].seconds, 1e-12);
    }
  }
}

TEST(PressOption, ButtonsAndPinsGoLowThenOpen) {
  struct Case {
    const char* text;
    char port;
    unsigned pin;
    double down;
    double up;
  };
  const Case cases[] = {
      {"SW1@0.2:0.1", 'F', 4, 0.2, 0.3},
      {"SW2@1", 'F', 0, 1.0, 1.1},  // held 100 ms unless said
      {"PD2@10ms:5ms", 'D', 2, 0.010, 0.015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto changes = ParsePressOption(c.text, Launchpad());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].port, c.port);
    EXPECT_EQ(changes[0].pin, c.pin);
    // A press drives the pin low, and its release is nullopt, so the pin is let go and not driven
    // high.
    EXPECT_EQ(changes[0].level, std::optional<bool>(false));
    // In doubles 0.2 + 0.1 is not exactly 0.3, hence the tolerance.
    EXPECT_NEAR(changes[0].seconds, c.down, 1e-12);
    EXPECT_EQ(changes[1].level, std::nullopt);
    EXPECT_NEAR(changes[1].seconds, c.up, 1e-12);
  }
}

TEST(PinOptions, MalformedValuesNameTheOption) {
  struct Case {
    const char* option;
    const char* text;
    const char* message;
  };
  // Messages are compared whole, so a change of wording must be made here too. A trailing comma
  // counts as one more, empty level, and a hold of 0 is refused, not replaced by the default.
  const Case cases[] = {
      {"pin", "PF4", "--pin: 'PF4' is not PIN=LEVEL[@TIME],..."},
      {"pin", "PG1=1", "--pin: 'PG1' is not a pin like PF4 (port A-F, pin 0-7)"},
      {"pin", "PF4=2", "--pin: level '2' is not 1, 0 or z"},
      {"pin", "PF4=1@soon", "--pin: 'soon' is not a time (e.g. 0.25, 250ms, 75us)"},
      {"pin", "PF4=1@-1", "--pin: '-1' is not a time (e.g. 0.25, 250ms, 75us)"},
      {"pin", "PF4=1,", "--pin: level '' is not 1, 0 or z"},
      {"press", "SW1", "--press: 'SW1' is not NAME@TIME[:HOLD]"},
      {"press", "SW3@1",
       "--press: 'SW3' is neither a button of the launchpad board nor a pin like PF4"},
      {"press", "red@1", "--press: 'red' is not a button of the launchpad board"},
      {"press", "SW1@1:0", "--press: the hold in 'SW1@1:0' must be longer than 0"},
      {"board", "tiva", "--board: 'tiva' is not a board (controller, launchpad)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Option text picks the parser; whatever is neither pin nor press goes to the board parser.
      if (std::string(c.option) == "pin") {
        ParsePinOption(c.text);
      } else if (std::string(c.option) == "press") {
        ParsePressOption(c.text, Launchpad());
      } else {
        ParseBoardOption(c.text);
      }
      // Reached only when the parser returned normally. The failure is not fatal, so the remaining
      // cases still run; an exception other than UsageError leaves the loop and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(PressOption, TheControllerBoardHasNoButtonsButPinsStillPress) {
  EXPECT_THROW(ParsePressOption("SW1@1", Describe(BoardKind::Controller)), UsageError);
  // PF4 is the pin SW1 stands for on the launchpad: named directly it needs no button, and still
  // gives the low and release changes.
  EXPECT_EQ(ParsePressOption("PF4@1", Describe(BoardKind::Controller)).size(), 2u);
}

}  // namespace
}  // namespace quorvel::sim
