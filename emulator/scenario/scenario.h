// Scenario files: the inputs of a run (analog waveforms, timed changes, UART bytes to send) and
// the assertions it must meet, each with a virtual-time limit. Loading is strict: an unknown key,
// a bad duration, regex, pin or waveform is a ScenarioError naming the line, so that a typo
// never turns into an assertion that silently checks nothing.
#ifndef QUORVEL_EMULATOR_SCENARIO_SCENARIO_H
#define QUORVEL_EMULATOR_SCENARIO_SCENARIO_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_kind.h"
#include "scenario/line_pattern.h"
#include "trace/board_tracer.h"
#include "util/printable.h"

namespace quorvel::sim {

// The message quotes input; control characters in it are escaped so that it stays one line.
class ScenarioError : public std::runtime_error {
 public:
  explicit ScenarioError(const std::string& what) : std::runtime_error(Printable(what)) {}
};

// "2s", "600ms", "75us", "0.6 s" or a bare number of seconds. Throws ScenarioError.
double ParseScenarioDuration(std::string_view text);

struct InputChange {
  unsigned ain = 3;
  std::string waveform;  // the CLI's waveform grammar
};

struct UartSend {
  unsigned uart = 0;
  std::string bytes;
};

// One input change at an absolute virtual time, from the timeline.
struct TimedAction {
  double at = 0;
  std::vector<InputChange> inputs;
  std::vector<UartSend> sends;
};

struct Step {
  enum class Kind : std::uint8_t {
    WaitLine,     // a UART line matching `pattern` within `seconds`
    NeverLine,    // no line matching `pattern` for `seconds`
    WaitPin,      // `pin` at `high` within `seconds` (at once when it already is)
    HoldPin,      // `pin` at `high` now and for `seconds`
    Reading,      // the next `count` readings within `seconds` all in [min, max]
    WaitReading,  // a reading in [min, max] within `seconds` (others ignored)
    Wait,         // let `seconds` pass
    Set,          // change inputs now
    Send,         // send UART bytes now
    SetPin,       // drive `pin` from outside now: `drive` high, low or not driven (open)
    Press,        // an active-low button on `pin`: low now, open again after `seconds`
  };
  Kind kind = Kind::Wait;
  int line = 0;             // in the file, for messages
  std::string description;  // "wait_line '^ADC ->$' within 0.1 s"
  unsigned uart = 0;
  std::string pattern_text;
  LinePattern pattern;
  PinName pin{};
  bool high = false;
  std::optional<bool> drive;  // SetPin: nullopt leaves the pin open
  long min = 0;
  long max = 0;
  unsigned count = 1;
  double seconds = 0;
  std::vector<InputChange> inputs;
  std::vector<UartSend> sends;
};

struct Scenario {
  std::string name;
  std::vector<InputChange> inputs;  // at reset
  std::vector<TimedAction> timeline;
  std::vector<std::pair<std::string, LinePattern>> forbid;  // lines that must never appear
  std::vector<Step> steps;
};

// Throws ScenarioError for malformed YAML or a malformed scenario. A `press` of a button is
// looked up among the buttons of `board`, the board the scenario runs on.
Scenario ParseScenario(const std::string& yaml_text, const BoardDescription& board);
Scenario LoadScenario(const std::string& path, const BoardDescription& board);

// The longest a scenario can take: the sum of its steps' limits and its last timed action.
double ScenarioDeadline(const Scenario& scenario);

}  // namespace quorvel::sim

#endif
