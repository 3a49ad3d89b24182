// Loads scenario files with yaml-cpp (see scenario.h). Every key is checked against the keys the
// element allows; every message names the file line (1-based) of the node it is about.
#include "scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "board/board_kind.h"
#include "models/pin_limits.h"
#include "models/waveform.h"
#include "util/input_file.h"

namespace quorvel::sim {

namespace {

[[noreturn]] void Fail(const YAML::Node& node, const std::string& what) {
  const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
  throw ScenarioError("line " + std::to_string(line) + ": " + what);
}

// Refuses a body that is not a mapping before its keys are looked up, so callers run it ahead of
// any body["..."] test. Because the set is ordered, the allowed keys are listed alphabetically,
// which puts ain10 before ain2. The error is placed at the offending key, not at the mapping.
void CheckKeys(const YAML::Node& map, const std::set<std::string>& allowed, const char* what) {
  if (!map.IsMap()) {
    Fail(map, std::string(what) + " must be a mapping");
  }
  for (const auto& item : map) {
    const auto key = item.first.as<std::string>();
    if (!allowed.contains(key)) {
      std::string message = "unknown key '" + key + "' in " + what + " (allowed: ";
      for (const auto& a : allowed) {
        message += a == *allowed.begin() ? "" : ", ";
        message += a;
      }
      message += ")";
      Fail(item.first, message);
    }
  }
}

// An empty YAML value is a null node, not a scalar, so "name:" with nothing after it is refused
// here too. Callers test that an optional key exists before passing its node.
std::string Scalar(const YAML::Node& node, const char* what) {
  if (!node.IsScalar()) {
    Fail(node, std::string(what) + " must be a single value");
  }
  return node.as<std::string>();
}

// ParseScenarioDuration sees only text, so its error is caught and thrown again with the node's
// line and the key's name in front.
double Duration(const YAML::Node& node, const char* what) {
  try {
    const double seconds = ParseScenarioDuration(Scalar(node, what));
    return seconds;
  } catch (const ScenarioError& e) {
    Fail(node, std::string(what) + ": " + e.what());
  }
}

// from_chars takes a leading minus but no plus sign and no spaces, and reports overflow as an
// error. Comparing end with the end of the text refuses trailing characters: "12x" stops after 12
// and fails.
long Integer(const YAML::Node& node, const char* what) {
  const std::string text = Scalar(node, what);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    Fail(node, std::string(what) + " must be an integer, not '" + text + "'");
  }
  return value;
}

// Used for the pin level a step waits for or holds, which has to be definite; "open" is accepted
// only by Drive.
bool Level(const YAML::Node& node) {
  const std::string text = Scalar(node, "level");
  if (text == "high" || text == "1") {
    return true;
  }
  if (text == "low" || text == "0") {
    return false;
  }
  Fail(node, "level must be high or low, not '" + text + "'");
}

// set_pin's level: high, low, or open (not driven: the pad's pull decides).
std::optional<bool> Drive(const YAML::Node& node) {
  const std::string text = Scalar(node, "level");
  if (text == "open" || text == "z") {
    return std::nullopt;
  }
  if (text == "high" || text == "1") {
    return true;
  }
  if (text == "low" || text == "0") {
    return false;
  }
  Fail(node, "level must be high, low or open, not '" + text + "'");
}

PinName Pin(const YAML::Node& node) {
  const std::string text = Scalar(node, "pin");
  const auto pin = ParsePinName(text);
  if (!pin) {
    Fail(node, "pin must be like PA4 (port A-F, pin 0-7), not '" + text + "'");
  }
  return *pin;
}

// Compiles the expression while the scenario is being loaded, so a bad one fails with its line
// before any step exists.
LinePattern Pattern(const YAML::Node& node) {
  const std::string text = Scalar(node, "match");
  try {
    return LinePattern(text);
  } catch (const PatternError& e) {
    Fail(node, e.what());
  }
}

// The length test comes first so that key[4] exists, and it also refuses "uart10". Timeline keys
// get no check of their own before this, so any name starting with "uart" can arrive here.
unsigned UartIndex(const YAML::Node& node, const std::string& key) {
  // "uart0".."uart2"
  if (key.size() == 5 && key.starts_with("uart") && key[4] >= '0' && key[4] <= '2') {
    return static_cast<unsigned>(key[4] - '0');
  }
  Fail(node, "unknown UART '" + key + "' (uart0, uart1 or uart2)");
}

// "ain3: WAVEFORM" and "uart0: TEXT" entries of a set/send/timeline mapping.
void Actions(const YAML::Node& map, std::vector<InputChange>* inputs, std::vector<UartSend>* sends,
             const std::set<std::string>& extra_keys) {
  // A null inputs or sends pointer means that kind of entry is not allowed in this mapping; its
  // keys then fall through to the unknown-key error, whose hint lists only what is accepted. Keys
  // in extra_keys are skipped because the caller reads them itself.
  for (const auto& item : map) {
    const auto key = item.first.as<std::string>();
    if (extra_keys.contains(key)) {
      continue;
    }
    if (inputs != nullptr && key.starts_with("ain")) {
      unsigned ain = 0;
      const auto [end, error] = std::from_chars(key.data() + 3, key.data() + key.size(), ain);
      // Parsing into an unsigned refuses a minus sign, and the end test refuses trailing
      // characters: "ain3x" stops after 3 and fails, while "ain12" parses whole but is above 11.
      if (key.size() == 3 || error != std::errc() || end != key.data() + key.size() || ain > 11) {
        Fail(item.first, "unknown analog input '" + key + "' (ain0 to ain11)");
      }
      // The waveform is parsed here only to report a mistake with its line; the parsed result is
      // dropped and the text is what gets stored.
      const std::string waveform_text = Scalar(item.second, "waveform");
      try {
        (void)ParseWaveform(waveform_text);
      } catch (const WaveformError& e) {
        Fail(item.second, std::string("bad waveform: ") + e.what());
      }
      // strtod serves to tell a constant level from other waveforms. With "1.2" it stops at the
      // end of the text, so 1.2 goes through the pin voltage check; text it cannot consume whole
      // skips that check.
      char* level_end = nullptr;
      const double level = std::strtod(waveform_text.c_str(), &level_end);
      if (level_end == waveform_text.c_str() + waveform_text.size()) {
        if (auto refused = PinVoltsError(level)) {
          Fail(item.second, key + ": " + *refused);
        }
      }
      inputs->push_back({ain, waveform_text});
    } else if (sends != nullptr && key.starts_with("uart")) {
      sends->push_back({UartIndex(item.first, key), Scalar(item.second, "text")});
    } else {
      Fail(item.first,
           "unknown key '" + key + "'" +
               (inputs != nullptr && sends != nullptr ? " (ainN: WAVEFORM or uartN: TEXT)"
                : inputs != nullptr                   ? " (ainN: WAVEFORM)"
                                                      : " (uartN: TEXT)"));
    }
  }
}

// Stream formatting keeps small values readable: 75us prints as "7.5e-05 s", where the six fixed
// decimals of std::to_string would round 100ns down to zero.
std::string Seconds(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

// Turns one list entry, a mapping whose single key names the kind, into a Step with its values and
// a description built from them. The lambdas read optional keys from body, so they are called only
// once body is known to be a mapping.
Step ParseStep(const YAML::Node& node, const BoardDescription& board) {
  if (!node.IsMap() || node.size() != 1) {
    Fail(node, "a step is a mapping with one key, such as 'wait_line: {match: ...}'");
  }
  // item must stay a named local: body refers to its second member for the rest of the function.
  const auto item = *node.begin();
  const auto kind = item.first.as<std::string>();
  const YAML::Node& body = item.second;
  Step step;
  step.line = node.Mark().line + 1;
  constexpr double kDefaultWithin = 1.0;
  auto within = [&](const char* key) {
    return body[key] ? Duration(body[key], key) : kDefaultWithin;
  };
  auto uart = [&]() {
    if (!body["uart"]) {
      return 0u;
    }
    const long index = Integer(body["uart"], "uart");
    if (index < 0 || index > 2) {
      Fail(body["uart"], "uart must be 0, 1 or 2");
    }
    return static_cast<unsigned>(index);
  };
  // Fills step.min and step.max. A bound left out becomes the limit of long, so it excludes
  // nothing, but leaving out both is refused. Equal bounds pass and ask for one exact value.
  auto range = [&]() {
    if (!body["min"] && !body["max"]) {
      Fail(body, kind + " needs min, max or both");
    }
    step.min = body["min"] ? Integer(body["min"], "min") : std::numeric_limits<long>::min();
    step.max = body["max"] ? Integer(body["max"], "max") : std::numeric_limits<long>::max();
    if (step.min > step.max) {
      Fail(body, "min is above max");
    }
  };
  if (kind == "wait_line" || kind == "never_line") {
    const bool wait = kind == "wait_line";
    // Short form: "wait_line: ready" takes the default time and becomes "wait_line 'ready' within
    // 1 s". never_line has no default duration, so its short form is refused.
    if (body.IsScalar()) {
      step.pattern_text = body.as<std::string>();
      step.pattern = Pattern(body);
      step.seconds = kDefaultWithin;
      if (!wait) {
        Fail(body, "never_line needs 'for': {match: ..., for: DURATION}");
      }
    } else {
      CheckKeys(body,
                wait ? std::set<std::string>{"match", "within", "uart"}
                     : std::set<std::string>{"match", "for", "uart"},
                kind.c_str());
      if (!body["match"]) {
        Fail(body, kind + " needs 'match'");
      }
      if (!wait && !body["for"]) {
        Fail(body, "never_line needs 'for'");
      }
      // A match that is not a scalar already fails in this conversion with a yaml-cpp exception,
      // which ParseScenario turns into a ScenarioError.
      step.pattern_text = body["match"].as<std::string>();
      step.pattern = Pattern(body["match"]);
      step.seconds = wait ? within("within") : Duration(body["for"], "for");
      step.uart = uart();
    }
    step.kind = wait ? Step::Kind::WaitLine : Step::Kind::NeverLine;
    step.description = kind + " '" + step.pattern_text + "' " + (wait ? "within " : "for ") +
                       Seconds(step.seconds);
  } else if (kind == "wait_pin" || kind == "hold_pin") {
    const bool wait = kind == "wait_pin";
    CheckKeys(body,
              wait ? std::set<std::string>{"pin", "level", "within"}
                   : std::set<std::string>{"pin", "level", "for"},
              kind.c_str());
    if (!body["pin"] || !body["level"] || (!wait && !body["for"])) {
      Fail(body, kind + (wait ? " needs pin and level" : " needs pin, level and for"));
    }
    step.pin = Pin(body["pin"]);
    step.high = Level(body["level"]);
    step.seconds = wait ? within("within") : Duration(body["for"], "for");
    step.kind = wait ? Step::Kind::WaitPin : Step::Kind::HoldPin;
    step.description = kind + " " + ToString(step.pin) + " " + (step.high ? "high" : "low") +
                       (wait ? " within " : " for ") + Seconds(step.seconds);
  } else if (kind == "reading" || kind == "wait_reading") {
    const bool next = kind == "reading";
    CheckKeys(body,
              next ? std::set<std::string>{"min", "max", "within", "count", "uart"}
                   : std::set<std::string>{"min", "max", "within", "uart"},
              kind.c_str());
    range();
    step.seconds = within("within");
    step.uart = uart();
    // count is allowed only for reading; CheckKeys has already refused it for wait_reading. The
    // range test comes before the cast, so a negative number cannot wrap to a huge unsigned one.
    if (next && body["count"]) {
      const long count = Integer(body["count"], "count");
      if (count < 1 || count > 100000) {
        Fail(body["count"], "count must be 1 to 100000");
      }
      step.count = static_cast<unsigned>(count);
    }
    step.kind = next ? Step::Kind::Reading : Step::Kind::WaitReading;
    std::ostringstream d;
    d << kind << ' ';
    if (next && step.count > 1) {
      d << step.count << " readings ";
    }
    // Asks body, not step.min and step.max, whether a bound was given, so a missing one shows as
    // infinite instead of as the limit of long. "reading: {min: 10}" gives "reading in [10, inf]
    // within 1 s".
    d << "in [" << (body["min"] ? std::to_string(step.min) : "-inf") << ", "
      << (body["max"] ? std::to_string(step.max) : "inf") << "] within " << Seconds(step.seconds);
    step.description = d.str();
  } else if (kind == "wait") {
    step.kind = Step::Kind::Wait;
    step.seconds = Duration(body, "wait");
    step.description = "wait " + Seconds(step.seconds);
  } else if (kind == "set") {
    // Matches the exact key names first; Actions then checks the waveforms and fills step.inputs,
    // from which the description is built, such as "set ain3=1.2".
    CheckKeys(body,
              {"ain0", "ain1", "ain2", "ain3", "ain4", "ain5", "ain6", "ain7", "ain8", "ain9",
               "ain10", "ain11"},
              "set");
    step.kind = Step::Kind::Set;
    Actions(body, &step.inputs, nullptr, {});
    step.description = "set";
    for (const auto& in : step.inputs) {
      step.description += " ain" + std::to_string(in.ain) + "=" + in.waveform;
    }
  } else if (kind == "send") {
    CheckKeys(body, {"uart0", "uart1", "uart2"}, "send");
    step.kind = Step::Kind::Send;
    Actions(body, nullptr, &step.sends, {});
    step.description = "send";
  } else if (kind == "set_pin") {
    CheckKeys(body, {"pin", "level"}, "set_pin");
    if (!body["pin"] || !body["level"]) {
      Fail(body, "set_pin needs pin and level");
    }
    step.kind = Step::Kind::SetPin;
    step.pin = Pin(body["pin"]);
    step.drive = Drive(body["level"]);
    // The optional is tested before it is dereferenced, since an open pin holds no value.
    step.description = "set_pin " + ToString(step.pin) + " " +
                       (!step.drive   ? "open"
                        : *step.drive ? "high"
                                      : "low");
  } else if (kind == "press") {
    // press: SW1, or press: {button: SW1 | pin: PF4, for: DURATION (default 100 ms)}
    constexpr double kDefaultHold = 0.1;
    std::string name;
    // where is the node that errors about the name point to: the press value itself in the short
    // form, or the button or pin value in the mapping form.
    YAML::Node where = body;
    step.seconds = kDefaultHold;
    if (body.IsScalar()) {
      name = body.as<std::string>();
    } else {
      CheckKeys(body, {"button", "pin", "for"}, "press");
      // Comparing the two negations is true when both keys are present or both are missing, so
      // exactly one gets through.
      if (!body["button"] == !body["pin"]) {
        Fail(body, "press needs a button or a pin (one of them)");
      }
      const bool by_button = static_cast<bool>(body["button"]);
      where.reset(by_button ? body["button"] : body["pin"]);  // reset: `=` would write into body
      name = Scalar(where, by_button ? "button" : "pin");
      if (body["for"]) {
        step.seconds = Duration(body["for"], "for");
      }
    }
    const std::string board_name(board.name);
    // Board part names are tried before pin names. A part that exists but is not a button is an
    // error and does not fall back to being read as a pin.
    if (const BoardPart* part = FindPart(board, name)) {
      if (part->role != BoardPart::Role::Button) {
        Fail(where, "press: '" + name + "' is not a button of the " + board_name + " board");
      }
      step.pin = {part->port, part->pin};
    } else if (const auto pin = ParsePinName(name)) {
      step.pin = *pin;
    } else {
      Fail(where, "press: '" + name + "' is neither a button of the " + board_name +
                      " board nor a pin like PF4");
    }
    step.kind = Step::Kind::Press;
    step.description = "press " + name + " for " + Seconds(step.seconds);
  } else {
    Fail(item.first, "unknown step '" + kind +
                         "' (wait_line, never_line, wait_pin, hold_pin, reading, wait_reading, "
                         "wait, set, send, set_pin, press)");
  }
  if (step.uart > 2) {
    Fail(body, "uart must be 0, 1 or 2");
  }
  return step;
}

}  // namespace

// Splits the text into a leading run of digits and dots and a unit, with spaces allowed between
// them: "1.5 ms" gives 1.5 and "ms", hence 0.0015 seconds. No unit means seconds. A sign is not
// part of the number, so no result is negative.
double ParseScenarioDuration(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
    ++end;
  }
  double value = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value);
  std::string_view unit = text.substr(end);
  while (!unit.empty() && unit.front() == ' ') {
    unit.remove_prefix(1);
  }
  // Zero stands for an unknown unit and is tested below with the other failures. An exponent ends
  // up here as well: "1e3" splits into 1 and the unit "e3".
  double scale = 0;
  if (unit.empty() || unit == "s") {
    scale = 1;
  } else if (unit == "ms") {
    scale = 1e-3;
  } else if (unit == "us") {
    scale = 1e-6;
  } else if (unit == "ns") {
    scale = 1e-9;
  }
  // end is 0 when the text does not start with a digit or dot. The ptr test catches a second dot:
  // in "1.2.3" the scan takes all five characters but from_chars stops after "1.2". A number too
  // large for a double fails through error.
  if (end == 0 || error != std::errc() || ptr != text.data() + end || scale == 0 ||
      !std::isfinite(value)) {
    throw ScenarioError("'" + std::string(text) + "' is not a duration (like 2s, 600ms, 75us)");
  }
  return value * scale;
}

namespace {

// Reads the sections in a fixed order and stops at the first mistake. Empty text loads as a null
// node, so it is refused by the mapping test. yaml-cpp exceptions are left for ParseScenario to
// translate.
Scenario Interpret(const YAML::Node& root, const BoardDescription& board) {
  if (!root.IsMap()) {
    throw ScenarioError("a scenario is a mapping with name, inputs, timeline, forbid and steps");
  }
  CheckKeys(root, {"name", "inputs", "timeline", "forbid", "steps"}, "the scenario");
  Scenario scenario;
  if (root["name"]) {
    scenario.name = Scalar(root["name"], "name");
  }
  if (root["inputs"]) {
    if (!root["inputs"].IsMap()) {
      Fail(root["inputs"], "inputs must be a mapping like {ain3: \"1.2\"}");
    }
    Actions(root["inputs"], &scenario.inputs, nullptr, {});
  }
  if (root["timeline"]) {
    if (!root["timeline"].IsSequence()) {
      Fail(root["timeline"], "timeline must be a list of {at: TIME, ainN: ..., uartN: ...}");
    }
    double last = 0;
    for (const auto& entry : root["timeline"]) {
      if (!entry.IsMap() || !entry["at"]) {
        Fail(entry, "each timeline entry needs 'at'");
      }
      TimedAction action;
      action.at = Duration(entry["at"], "at");
      // Equal times are accepted, so several entries may share one moment. ScenarioDeadline relies
      // on this order when it takes the last entry's time as the latest.
      if (action.at < last) {
        Fail(entry["at"], "timeline entries must be in time order");
      }
      last = action.at;
      // "at" is passed as an extra key because it was read above and would otherwise be reported
      // as unknown.
      Actions(entry, &action.inputs, &action.sends, {"at"});
      scenario.timeline.push_back(std::move(action));
    }
  }
  if (root["forbid"]) {
    if (!root["forbid"].IsSequence()) {
      Fail(root["forbid"], "forbid must be a list of regular expressions");
    }
    for (const auto& pattern : root["forbid"]) {
      // Keeps the written text beside the compiled pattern.
      scenario.forbid.emplace_back(Scalar(pattern, "forbid"), Pattern(pattern));
    }
  }
  // The presence test must come first, as the type and size of a missing node cannot be asked for.
  if (!root["steps"] || !root["steps"].IsSequence() || root["steps"].size() == 0) {
    throw ScenarioError("a scenario needs a non-empty list of steps");
  }
  for (const auto& node : root["steps"]) {
    scenario.steps.push_back(ParseStep(node, board));
  }
  return scenario;
}

}  // namespace

Scenario ParseScenario(const std::string& yaml_text, const BoardDescription& board) {
  // yaml-cpp throws while loading and also while reading nodes (a key that is not a scalar
  // fails its conversion to a string): both are malformed scenarios.
  try {
    return Interpret(YAML::Load(yaml_text), board);
  } catch (const YAML::Exception& e) {
    // yaml-cpp marks count from 0, so one is added to agree with the lines given by Fail.
    throw ScenarioError("line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
}

Scenario LoadScenario(const std::string& path, const BoardDescription& board) {
  if (const auto refused = RefuseInputFile(path)) {
    throw ScenarioError("scenario file '" + path + "' " + *refused);
  }
  std::ifstream in(path);
  if (!in) {
    throw ScenarioError("cannot read scenario file '" + path + "'");
  }
  // An empty file leaves this text empty, and Interpret then reports that a scenario is a mapping.
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return ParseScenario(text.str(), board);
  } catch (const ScenarioError& e) {
    throw ScenarioError(path + ": " + e.what());
  }
}

// Adds up the time of every step and returns that sum or the time of the last timeline entry,
// whichever is later. Steps of 2 s and 0.1 s with a last entry at 5 s give 5; with no timeline
// they give 2.1.
double ScenarioDeadline(const Scenario& scenario) {
  double total = 0;
  for (const auto& step : scenario.steps) {
    total += step.seconds;
  }
  const double timeline = scenario.timeline.empty() ? 0 : scenario.timeline.back().at;
  return std::max(total, timeline);
}

}  // namespace quorvel::sim
