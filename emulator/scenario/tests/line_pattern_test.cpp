// Scenario line patterns: hostile patterns and long lines finish in linear time (the test's
// ctest timeout bounds them; a backtracking engine would hang here), today's pattern syntax
// still matches as it did, and malformed patterns are refused with the line and the reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"
#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

class QuietBoard final : public ScenarioBoard {
 public:
  void set_input(unsigned, std::unique_ptr<Waveform>) override {}
  void send_uart(unsigned, std::string_view) override {}
  void drive_pin(PinName, std::optional<bool>, double) override {}
  void finish() override {}
};

struct PatternRun {
  explicit PatternRun(const std::string& yaml)
      : runner(ParseScenario(yaml, Describe(BoardKind::Controller)), scheduler, board, report) {
    runner.start();
  }
  void line(const std::string& text) { runner.uart_line(0, text); }

  testing::ManualScheduler scheduler{16'000'000};
  QuietBoard board;
  std::ostringstream report;
  ScenarioRunner runner;
};

// The firmware's banner lines against a pattern that makes a backtracking engine try every way
// of splitting each line (exponential in its length).
TEST(LinePattern, NestedStarAgainstTheBannerFinishes) {
  PatternRun run("steps:\n  - never_line: {match: '^(.*)*x$', for: 1s}\n");
  for (const char* text : {"ADC ->", "  Input Pin: AIN3/PE0", "", "ADC ->  Input Pin: AIN3/PE0"}) {
    run.line(text);
  }
  EXPECT_EQ(run.runner.verdict(), ScenarioRunner::Verdict::Pending) << run.report.str();
}

// '.*b' on lines of the longest length a console line can have, with no 'b': quadratic per line
// for a backtracking search.
TEST(LinePattern, DotStarOnLongLinesFinishes) {
  PatternRun run("forbid: ['.*b']\nsteps:\n  - wait: 1s\n");
  const std::string long_line(4096, 'a');
  for (int i = 0; i < 200; ++i) {
    run.line(long_line);
  }
  EXPECT_EQ(run.runner.verdict(), ScenarioRunner::Verdict::Pending) << run.report.str();
  run.line(long_line + "b");
  EXPECT_EQ(run.runner.verdict(), ScenarioRunner::Verdict::Fail);
}

// The syntax scenarios use keeps its meaning: anchors, classes, escapes, counted repeats,
// groups and alternatives, searched anywhere in the line.
TEST(LinePattern, TodaysSyntaxMatchesAsBefore) {
  struct Case {
    const char* pattern;
    const char* line;
    bool matches;
  };
  const Case cases[] = {
      {"^ADC ->$", "ADC ->", true},
      {"^ADC ->$", " ADC ->", false},
      {"^[0-9]+$", "2047", true},
      {"^[0-9]+$", "20a7", false},
      {"^\\d{1,4}$", "4095", true},
      {"^\\d{1,4}$", "40950", false},
      {"Input Pin: AIN3/PE0", "  Input Pin: AIN3/PE0", true},
      {"^\\s+Input", "  Input Pin", true},
      {"(?:ADC|DAC) ->", "DAC ->", true},
      {"^(ab)+$", "ababab", true},
      {"ERROR", "xERRORx", true},
      {"a.c", "a-c", true},
      {"\\.", "abc", false},
      {"^$", "", true},
      {"[^0-9]", "123", false},
      {"\\bPin\\b", "Input Pin: x", true},
  };
  for (const auto& c : cases) {
    PatternRun run(std::string("steps:\n  - never_line: {match: '") + c.pattern + "', for: 1s}\n");
    run.line(c.line);
    const auto expected =
        c.matches ? ScenarioRunner::Verdict::Fail : ScenarioRunner::Verdict::Pending;
    EXPECT_EQ(run.runner.verdict(), expected) << c.pattern << " on '" << c.line << "'";
  }
}

TEST(LinePattern, MalformedPatternsAreRefusedWithTheLine) {
  struct Case {
    std::string pattern;
    const char* message;  // a part of the error
  };
  const Case cases[] = {
      {"(", "line 2: bad regular expression '(': "},
      {"[a-", "line 2: bad regular expression '[a-': "},
      {"a{2,1}", "line 2: bad regular expression 'a{2,1}': "},
      {"(a)\\1", "line 2: bad regular expression '(a)\\1': "},  // no back-references
      {"a(?=b)", "line 2: bad regular expression 'a(?=b)': "},  // no look-ahead
      {std::string(513, 'a'), "line 2: regular expression longer than 512 characters"},
      {"a{101}", "repeats a part more than 100 times"},
      {"(a{100}){100}b{2}", "product exceeds 10000"},
  };
  for (const auto& c : cases) {
    try {
      ParseScenario("steps:\n  - wait_line: {match: '" + c.pattern + "', within: 1s}\n",
                    Describe(BoardKind::Controller));
      ADD_FAILURE() << c.pattern << " was accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.pattern << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace quorvel::sim
