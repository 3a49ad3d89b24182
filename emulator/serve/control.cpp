// Checks control messages from the page; see control.h for the message set.
// Every key is known and every value in range before a Command is returned.
#include "serve/control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "models/pin_limits.h"

namespace quorvel::sim::serve {
namespace {

using nlohmann::json;

// Turns one request body into a Command or a one-line error, without applying anything.
// ParseControl checks the JSON, then the command name, then the keys against a table, and hands
// messages with arguments to the parser for that command. Those parsers rely on this order: they
// check their own fields but not for stray keys. Error and Ok wrap the two outcomes, while
// Pace::name and VoltsText write numbers in their shortest form.
ControlResult Error(std::string message) { return ControlResult{std::move(message)}; }
ControlResult Ok(Command command) { return ControlResult{std::move(command)}; }

// Refuses keys the command does not take, so that a typo is not silently ignored.
std::string UnknownKey(const json& message, const std::set<std::string>& allowed) {
  const auto items = message.items();
  const auto unknown = std::find_if(
      items.begin(), items.end(), [&](const auto& item) { return !allowed.contains(item.key()); });
  // An empty string means no unknown key. json keeps object keys sorted, so of several unknown
  // ones the first by name is reported.
  return unknown == items.end() ? std::string{}
                                : "unknown key \"" + unknown.key() + "\" for this command";
}

// The pace is a string matched exactly, so the number 10 and the text "10.0" are both refused.
ControlResult ParsePace(const json& message) {
  const auto it = message.find("pace");
  if (it == message.end() || !it->is_string()) {
    return Error("pace needs \"pace\": one of \"1\", \"10\", \"100\", \"max\"");
  }
  const auto& text = it->get_ref<const std::string&>();
  if (text == "1") {
    return Ok(PaceCommand{Pace{1.0}});
  }
  if (text == "10") {
    return Ok(PaceCommand{Pace{10.0}});
  }
  if (text == "100") {
    return Ok(PaceCommand{Pace{100.0}});
  }
  if (text == "max") {
    // Zero is the factor that Pace::max() tests for.
    return Ok(PaceCommand{Pace{0.0}});
  }
  return Error("unknown pace \"" + text + "\": use \"1\", \"10\", \"100\" or \"max\"");
}

// All three forms end in a ParsedInput, whose empty source means failure. parse_input has to be
// set, whereas an empty parse_csv gives an error.
ControlResult ParseInput(const json& message, const InputParser& parse_input,
                         const InputParser& parse_csv) {
  // Counts keys, not usable values: volts together with csv makes 2 and is refused here, while a
  // null volts makes 1 and fails the number check below.
  const int forms = static_cast<int>(message.contains("volts")) +
                    static_cast<int>(message.contains("waveform")) +
                    static_cast<int>(message.contains("csv"));
  if (forms != 1) {
    return Error("ain3 needs exactly one of \"volts\", \"waveform\" and \"csv\"");
  }
  std::string setting;
  ParsedInput parsed;
  if (message.contains("volts")) {
    const auto& volts = message.at("volts");
    if (!volts.is_number()) {
      return Error("\"volts\" must be a number");
    }
    const double value = volts.get<double>();
    if (auto refused = PinVoltsError(value)) {  // the command line's rule too
      return Error("\"volts\": " + *refused);
    }
    // The number goes on as text, so a fixed voltage takes the same parser as a typed waveform.
    setting = VoltsText(value);
    parsed = parse_input(setting);
  } else if (message.contains("waveform")) {
    const auto& waveform = message.at("waveform");
    if (!waveform.is_string()) {
      return Error("\"waveform\" must be a string");
    }
    setting = waveform.get<std::string>();
    if (setting.empty() || setting.size() > 256) {
      return Error("\"waveform\" must be 1 to 256 characters");
    }
    // A path here would be opened by the server, with the server's rights.
    if (setting.find("csv:") != std::string::npos) {
      // The search covers the whole text, so "csv:" later in the waveform is refused as well as at
      // its start.
      return Error("the page cannot name a file on the server: choose a csv file to send its rows");
    }
    parsed = parse_input(setting);
  } else {
    const auto& rows = message.at("csv");
    if (!rows.is_string()) {
      return Error("\"csv\" must be a string: the rows of the file");
    }
    const auto& text = rows.get_ref<const std::string&>();
    if (text.size() > kMaxCsvBytes) {
      return Error("\"csv\" is longer than 64 KiB");
    }
    if (!parse_csv) {
      return Error("this server takes no csv data");
    }
    parsed = parse_csv(text);
    // For display the rows are replaced by their size: 2048 bytes give "csv data (2048 bytes)".
    setting = "csv data (" + std::to_string(text.size()) + " bytes)";
  }
  if (!parsed.source) {
    return Error(parsed.error.empty() ? "malformed waveform" : parsed.error);
  }
  return Ok(InputCommand{std::move(setting), std::move(parsed.source)});
}

// The limit counts UTF-8 bytes, so a two-byte character counts twice. taken is left null; code
// that wants the answer has to set the promise.
ControlResult ParseUart(const json& message) {
  const auto it = message.find("data");
  if (it == message.end() || !it->is_string()) {
    return Error("uart needs \"data\": a string");
  }
  const auto& data = it->get_ref<const std::string&>();
  if (data.empty()) {
    return Error("\"data\" is empty");
  }
  if (data.size() > kMaxUartBytesPerMessage) {
    return Error("\"data\" is longer than 4096 bytes");
  }
  return Ok(UartCommand{data, nullptr});
}

// Checks the button's name but not whether the board has it. Holding and letting go are separate
// messages.
ControlResult ParsePress(const json& message) {
  const auto button = message.find("button");
  const auto pressed = message.find("pressed");
  // The end test comes first because a missing key leaves nothing to dereference.
  if (button == message.end() || !button->is_string() || (*button != "SW1" && *button != "SW2")) {
    return Error("press needs \"button\": \"SW1\" or \"SW2\"");
  }
  if (pressed == message.end() || !pressed->is_boolean()) {
    return Error("press needs \"pressed\": true or false");
  }
  return Ok(PressCommand{button->get<std::string>(), pressed->get<bool>(), nullptr});
}

}  // namespace

std::string Pace::name() const {
  if (max()) {
    return "max";
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, factor);
  // to_chars writes no terminating zero, so result.ptr marks the end; a factor of 10.0 gives "10".
  return std::string(text, result.ptr);
}

// to_chars picks the shorter of fixed and exponent form, so 0.0001 becomes "1e-04" and parse_input
// can be handed such text.
std::string VoltsText(double volts) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, volts);
  return std::string(text, result.ptr);
}

ControlResult ParseControl(std::string_view body, const InputParser& parse_input,
                           const InputParser& parse_csv) {
  // With exceptions off, malformed text gives a discarded value, which has to be tested before
  // anything is read from it.
  const json message = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    return Error("the body is not JSON");
  }
  if (!message.is_object()) {
    return Error("the message must be a JSON object");
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return Error("the message needs \"cmd\": a string");
  }
  const auto& name = cmd->get_ref<const std::string&>();

  struct Shape {
    const char* name;
    std::set<std::string> keys;
  };
  // Built once, on first use. Each set lists cmd as well, because UnknownKey looks at every key of
  // the message.
  static const Shape kShapes[] = {
      {"run", {"cmd"}},
      {"pause", {"cmd"}},
      {"reset", {"cmd"}},
      {"pace", {"cmd", "pace"}},
      {"ain3", {"cmd", "volts", "waveform", "csv"}},
      {"uart", {"cmd", "data"}},
      {"press", {"cmd", "button", "pressed"}},
  };
  const Shape* shape = std::find_if(std::begin(kShapes), std::end(kShapes),
                                    [&](const Shape& candidate) { return name == candidate.name; });
  if (shape == std::end(kShapes)) {
    return Error("unknown command \"" + name + "\"");
  }
  // Runs before the command's own checks: a run message that also carries pace is refused rather
  // than run.
  if (auto unknown = UnknownKey(message, shape->keys); !unknown.empty()) {
    return Error(unknown);
  }

  if (name == "run") {
    return Ok(RunCommand{});
  }
  if (name == "pause") {
    return Ok(PauseCommand{});
  }
  if (name == "reset") {
    return Ok(ResetCommand{});
  }
  if (name == "pace") {
    return ParsePace(message);
  }
  if (name == "ain3") {
    return ParseInput(message, parse_input, parse_csv);
  }
  if (name == "press") {
    return ParsePress(message);
  }
  // uart is the one name in the table left at this point; a command added to kShapes needs its own
  // branch above, or it would be parsed as uart.
  return ParseUart(message);
}

}  // namespace quorvel::sim::serve
