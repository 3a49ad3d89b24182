// The scenario runner's verdicts on a hand-driven clock: a passing run, and each way a step can
// fail (timeout, forbidden line, broken hold, reading out of range, a line that must not come,
// the run ending first), with the failing step and its virtual time in the report; timed input
// changes land at their time and start their waveform there.
#include "scenario/scenario_runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::ManualScheduler;

// Drives ScenarioRunner through its public calls on a ManualScheduler and checks the verdict, the
// report text and what a recording board was told. In each test, load() parses a YAML scenario and
// starts the runner, at() moves the clock to an absolute time and fires the events due on the way,
// and line() or pin_changed() plays the firmware's output. The runner does not exist until load()
// has run, so load() comes first. The board and the runner share the fixture's scheduler, so a
// recorded change carries the cycle at which the runner made it.
class FakeBoard final : public ScenarioBoard {
 public:
  explicit FakeBoard(const Scheduler& scheduler) : scheduler_(scheduler) {}
  void set_input(unsigned ain, std::unique_ptr<Waveform> waveform) override {
    inputs[ain] = std::move(waveform);
    input_changes.push_back(scheduler_.now());
  }
  void send_uart(unsigned uart, std::string_view bytes) override {
    sent += std::to_string(uart) + ":" + std::string(bytes) + ";";
  }
  void drive_pin(PinName pin, std::optional<bool> level, double seconds) override {
    pin_drives += ToString(pin) + "=" +
                  (!level   ? "open"
                   : *level ? "1"
                            : "0") +
                  "@" + std::to_string(seconds) + ";";
  }
  void finish() override { ++finished; }

  std::string pin_drives;
  std::map<unsigned, std::unique_ptr<Waveform>> inputs;
  std::vector<Cycles> input_changes;
  std::string sent;
  int finished = 0;

 private:
  const Scheduler& scheduler_;
};

class RunnerTest : public ::testing::Test {
 public:  // the table of cases below drives the fixture from lambdas
  // On the LaunchPad, whose buttons the pin steps press.
  void load(const std::string& yaml) {
    // The scenario is parsed anew on each load, but scheduler, board and report are the fixture's
    // own, so what they recorded earlier stays unless the test clears it.
    runner = std::make_unique<ScenarioRunner>(ParseScenario(yaml, Describe(BoardKind::Launchpad)),
                                              scheduler, board, report);
    runner->start();
  }
  void at(double seconds) {
    // Turns an absolute time into a distance from now: at(0.6) after at(0.4) advances 0.2 s,
    // 8,000,000 cycles at 40 MHz. A time already passed advances nothing, as the clock cannot go
    // back.
    scheduler.advance_seconds(seconds - scheduler.seconds_at(scheduler.now()));
  }
  void line(const std::string& text, unsigned uart = 0) {
    // Sends the text byte by byte with CR LF, as a UART would. Patterns such as '^ADC ->$' match
    // only because the line ending is not part of the line compared.
    for (const char c : text + "\r\n") {
      runner->uart_tx(uart, static_cast<std::uint8_t>(c));
    }
  }

  // Declaration order matters: board takes a reference to scheduler, and runner comes last so that
  // it is destroyed before the objects it was given.
  ManualScheduler scheduler{40'000'000};
  FakeBoard board{scheduler};
  std::ostringstream report;
  std::unique_ptr<ScenarioRunner> runner;
};

TEST_F(RunnerTest, PassesWhenEveryStepHolds) {
  load(R"(
steps:
  - wait_line: {match: "^ADC ->$", within: 10ms}
  - wait_pin: {pin: PA4, level: low, within: 10ms}
  - reading: {min: 1000, max: 1100, count: 2, within: 1s}
  - hold_pin: {pin: PA4, level: low, for: 0.5s}
  - wait_reading: {min: 2601, within: 1s}
  - wait_pin: {pin: PA4, level: high, within: 1ms}
)");
  at(0.001);
  line("ADC ->");
  runner->pin_changed('A', 4, false);
  at(0.002);
  line("1024");
  line("1099");
  at(0.4);
  runner->pin_changed('B', 1, true);  // another pin: the hold is not disturbed
  // The hold began at 0.002 s, when the second reading came, so it ends at 0.502 s. Only then does
  // wait_reading start, which is why the next lines are sent after 0.6 s.
  at(0.6);
  line("2000");  // ignored by wait_reading
  line("2700");
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pending);
  // No time has passed since 2700 completed wait_reading, so this edge falls inside the last
  // step's 1 ms limit.
  runner->pin_changed('A', 4, true);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass) << report.str();
  EXPECT_EQ(runner->exit_code(), 0);
  EXPECT_EQ(board.finished, 1);
  EXPECT_NE(report.str().find("PASS"), std::string::npos);
  EXPECT_NE(report.str().find("ok   step 4"), std::string::npos) << report.str();
}

TEST_F(RunnerTest, PinStepsDriveTheBoardAtTheirTimes) {
  load(R"(
steps:
  - wait: 100ms
  - press: {button: SW1, for: 50ms}
  - set_pin: {pin: PF0, level: low}
  - wait: 200ms
  - set_pin: {pin: PF0, level: open}
  - wait_pin: {pin: PF3, level: low, within: 1ms}
)");
  at(0.25);
  // Entries are in call order, not time order: the press hands over its release for 0.15 s at once
  // and takes no scenario time, so PF0 is still driven at 0.1 s.
  EXPECT_EQ(board.pin_drives, "PF4=0@0.100000;PF4=open@0.150000;PF0=0@0.100000;");
  // The second wait runs from 0.1 s to 0.3 s, and wait_pin then allows until 0.301 s, so this
  // stops after the release but before the timeout.
  at(0.3005);
  EXPECT_EQ(board.pin_drives, "PF4=0@0.100000;PF4=open@0.150000;PF0=0@0.100000;PF0=open@0.300000;");
  runner->pin_changed('F', 3, false);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass) << report.str();
}

// One failing scenario: drive plays the firmware once yaml is loaded, and message is a part of the
// report that must appear, not the whole of it.
struct FailCase {
  const char* name;
  const char* yaml;
  std::function<void(RunnerTest&)> drive;
  const char* message;
};

TEST_F(RunnerTest, FailsAtTheFirstBrokenStepWithItsTime) {
  const std::vector<FailCase> cases = {
      {"wait_line timeout", "steps:\n  - wait_line: {match: '^1', within: 20ms}\n",
       [](RunnerTest& t) {
         t.at(0.01);
         t.line("2");
         // Goes far past the limit on purpose: the timeout event fires at its own cycle, so the
         // report says 0.02 s and not 1 s.
         t.at(1);
       },
       "FAIL step 1 (line 2) wait_line '^1' within 0.02 s: no matching line came at t = 0.020000"},
      {"forbidden line", "forbid: [ERROR]\nsteps:\n  - wait: 1s\n",
       [](RunnerTest& t) {
         t.at(0.3);
         t.line("xERRORx");
       },
       "forbidden line 'xERRORx' (matches 'ERROR') at t = 0.300000"},
      {"hold broken",
       "steps:\n  - wait_pin: {pin: PA4, level: low}\n  - hold_pin: {pin: PA4, level: low, for: "
       "0.6s}\n",
       [](RunnerTest& t) {
         // Completes step 1 at time 0, so the 0.6 s hold starts there and the rise at 0.25 s
         // breaks it.
         t.runner->pin_changed('A', 4, false);
         t.at(0.25);
         t.runner->pin_changed('A', 4, true);
       },
       "FAIL step 2 (line 3) hold_pin PA4 low for 0.6 s: PA4 went high at t = 0.250000"},
      {"hold on undriven pin", "steps:\n  - hold_pin: {pin: PA4, level: low, for: 1s}\n",
       [](RunnerTest&) {}, "PA4 is undriven when the hold starts at t = 0.000000"},
      {"reading out of range", "steps:\n  - reading: {min: 2601, count: 3}\n",
       [](RunnerTest& t) {
         t.at(0.1);
         t.line("2700");
         t.at(0.2);
         // One below the minimum. A reading step fails on it at once, with one of three readings
         // accepted, whereas wait_reading would skip it.
         t.line("2600");
       },
       "reading 2600 is out of range at t = 0.200000"},
      {"too few readings", "steps:\n  - reading: {min: 0, count: 3, within: 0.5s}\n",
       [](RunnerTest& t) {
         t.at(0.1);
         t.line("5");
         t.at(1);
       },
       "only 1 of 3 readings came at t = 0.500000"},
      {"line that must not come", "steps:\n  - never_line: {match: '^[0-9]+$', for: 0.59s}\n",
       [](RunnerTest& t) {
         t.at(0.58);
         t.line("12");
       },
       "line '12' appeared at t = 0.580000"},
      {"run ended", "steps:\n  - wait: 2s\n",
       [](RunnerTest& t) {
         t.at(1);
         t.runner->run_ended("duration reached");
       },
       "the run ended before the scenario was decided (duration reached) at t = 1.000000"},
  };
  for (const auto& c : cases) {
    // A fresh clock, board and runner per case.
    runner.reset();
    // Assigns into the same object, so the board's reference stays valid while time returns to 0
    // and all queued events are dropped.
    scheduler = ManualScheduler(40e6);
    // Both would otherwise carry over: finish() is expected exactly once per case, and an old
    // report could satisfy the message check.
    board.finished = 0;
    report.str("");
    load(c.yaml);
    RunnerTest& t = *this;
    c.drive(t);
    EXPECT_EQ(t.runner->verdict(), ScenarioRunner::Verdict::Fail) << c.name << "\n"
                                                                  << t.report.str();
    EXPECT_EQ(t.runner->exit_code(), 1) << c.name;
    EXPECT_EQ(t.board.finished, 1) << c.name;
    EXPECT_NE(t.report.str().find(c.message), std::string::npos) << c.name << "\n"
                                                                 << t.report.str();
  }
}

TEST_F(RunnerTest, QuietStepsPassAtTheirLimit) {
  load("steps:\n  - never_line: {match: '^1', for: 0.59s}\n  - wait: 10ms\n");
  at(0.3);
  line("2");  // does not match
  // never_line has passed at 0.59 s and the 10 ms wait runs to 0.6 s, so one millisecond is left.
  at(0.599);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pending);
  at(0.6);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass) << report.str();
  EXPECT_NE(report.str().find("PASS, 2 steps at t = 0.600000"), std::string::npos) << report.str();
}

TEST_F(RunnerTest, TimedChangesLandOnTimeAndStartThere) {
  load(R"(
inputs: {ain3: "1.0"}
timeline:
  - {at: 0.5s, ain3: "ramp:0:2:1"}
  - {at: 0.7s, uart0: "ab"}
steps:
  - wait: 0.6s
  - set: {ain3: "3.0"}
  - send: {uart1: "z"}
  - wait: 0.2s
)");
  // The inputs section is applied by start(), before the clock moves. The size is asserted first
  // because inputs[3] would yield a null pointer if nothing had been set.
  ASSERT_EQ(board.input_changes.size(), 1u);
  EXPECT_EQ(board.inputs[3]->volts(0.3), 1.0);
  at(0.55);
  ASSERT_EQ(board.input_changes.size(), 2u);
  EXPECT_EQ(board.input_changes[1], scheduler.cycles_for_seconds(0.5));
  // The ramp starts at 0.5 s: 0 V there, 1 V half a second later.
  EXPECT_NEAR(board.inputs[3]->volts(0.5), 0.0, 1e-9);
  // volts() takes absolute virtual time: a ramp counted from time 0 would already give 1 V at 0.5
  // s.
  EXPECT_NEAR(board.inputs[3]->volts(1.0), 1.0, 1e-9);
  at(0.65);
  ASSERT_EQ(board.input_changes.size(), 3u);
  // set and send take no time, so both happen when the first wait ends at 0.6 s, and the constant
  // 3 V replaces the ramp.
  EXPECT_EQ(board.input_changes[2], scheduler.cycles_for_seconds(0.6));
  EXPECT_EQ(board.inputs[3]->volts(5), 3.0);
  EXPECT_EQ(board.sent, "1:z;");
  at(0.75);
  EXPECT_EQ(board.sent, "1:z;0:ab;");
  at(1);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass) << report.str();
}

// Every time a scenario gives is virtual seconds, whatever the clock does in between: a step and
// a timeline change that span a frequency change still end and land on time, whether the
// clock gets faster (as at bring-up) or slower.
TEST_F(RunnerTest, TimesAreVirtualSecondsAcrossClockChanges) {
  for (const std::uint32_t to_hz : {40'000'000u, 4'000'000u}) {
    scheduler = ManualScheduler(16'000'000);
    report.str("");
    load(R"(
timeline:
  - {at: 1.4s, uart0: "x"}
steps:
  - wait: 1s
  - wait_pin: {pin: PA4, level: high, within: 1s}
)");
    at(0.01);
    scheduler.set_hz(to_hz);
    // set_hz() leaves queued events at their old cycles, so the runner has to be told. The 1 s
    // wait was due at cycle 16,000,000, which would now come at 0.406 s with 40 MHz or at 3.97 s
    // with 4 MHz.
    runner->clock_changed();
    at(0.999);
    EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pending) << to_hz;
    at(1.0);
    EXPECT_NE(report.str().find("ok   step 1 (line 5) wait 1 s at t = 1.000000"), std::string::npos)
        << report.str();
    at(1.3999);
    EXPECT_EQ(board.sent, "") << to_hz;
    at(1.4);
    EXPECT_EQ(board.sent, "0:x;") << to_hz;
    // The board is kept for the second frequency, so its record is emptied here.
    board.sent.clear();
    // wait_pin starts at 1 s and times out at 2 s, also measured in seconds of the changed clock.
    at(3);
    EXPECT_NE(report.str().find("PA4 did not go high at t = 2.000000"), std::string::npos)
        << report.str();
  }
}

TEST_F(RunnerTest, OnlyLinesTheFirmwareCouldPrintAsReadingsCount) {
  load("steps:\n  - wait_reading: {min: 5, max: 10, within: 1s}\n");
  // All three would parse to 7, inside the range, but a leading zero or a sign keeps a line from
  // counting as a reading.
  line("007");
  line("-7");
  line("+7");
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pending);
  line("7");
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass);
}

TEST_F(RunnerTest, LinesOfOtherUartsDoNotCount) {
  load("steps:\n  - wait_line: {match: '^ok$', uart: 1, within: 1s}\n");
  line("ok", 0);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pending);
  line("ok", 1);
  EXPECT_EQ(runner->verdict(), ScenarioRunner::Verdict::Pass);
}

}  // namespace
}  // namespace quorvel::sim
