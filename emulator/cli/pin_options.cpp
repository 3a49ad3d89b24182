// Parsing of --board, --pin and --press (see pin_options.h).
#include "cli/pin_options.h"

#include "board/run_report.h"
#include "cli/run_options.h"
#include "trace/board_tracer.h"

namespace quorvel::sim {

namespace {

// Turns the text of --board, --pin and --press into a BoardKind or a list of PinChangeAt, and
// touches no board. PlanRun parses the board first, because ParsePressOption looks button names up
// in that board's description. The resulting changes are collected in the plan and scheduled later
// by ApplyInputs. Time and Pin turn a failed parse into a UsageError that carries the option's
// name, so the parsers can use their results unchecked.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

double Time(std::string_view text, const char* option) {
  const auto seconds = ParseDuration(std::string(text));
  if (!seconds) {
    throw UsageError(std::string(option) + ": " + Quoted(text) +
                     " is not a time (e.g. 0.25, 250ms, 75us)");
  }
  return *seconds;
}

PinName Pin(std::string_view text, const char* option) {
  const auto pin = ParsePinName(text);
  if (!pin) {
    throw UsageError(std::string(option) + ": " + Quoted(text) +
                     " is not a pin like PF4 (port A-F, pin 0-7)");
  }
  return *pin;
}

}  // namespace

BoardKind ParseBoardOption(std::string_view text) {
  const auto kind = ParseBoardKind(text);
  if (!kind) {
    throw UsageError("--board: " + Quoted(text) + " is not a board (controller, launchpad)");
  }
  return *kind;
}

std::vector<PinChangeAt> ParsePinOption(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
    throw UsageError("--pin: " + Quoted(text) + " is not PIN=LEVEL[@TIME],...");
  }
  const PinName pin = Pin(text.substr(0, eq), "--pin");
  std::vector<PinChangeAt> changes;
  std::string_view rest = text.substr(eq + 1);
  // Each pass takes one comma-separated item. PF4=0@0,1@250ms yields two changes for port F, pin
  // 4: low at 0 s, then high at 0.25 s. They stay in the order written, with no sorting by time.
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, substr(0, npos) takes the whole rest, and the same holds for a level
    // without '@', so neither case needs a branch. After a trailing comma the next item is empty
    // and fails the level check.
    const std::string_view item = rest.substr(0, comma);
    const auto at = item.find('@');
    const std::string_view level = item.substr(0, at);
    // The level starts as nullopt, meaning not driven, which is why z needs no assignment below.
    PinChangeAt change{pin.port, pin.pin, std::nullopt, 0.0};
    if (level == "1") {
      change.level = true;
    } else if (level == "0") {
      change.level = false;
    } else if (level != "z" && level != "Z") {
      throw UsageError("--pin: level " + Quoted(level) + " is not 1, 0 or z");
    }
    if (at != std::string_view::npos) {
      change.seconds = Time(item.substr(at + 1), "--pin");
    }
    changes.push_back(change);
    if (comma == std::string_view::npos) {
      break;
    }
    rest = rest.substr(comma + 1);
  }
  return changes;
}

std::vector<PinChangeAt> ParsePressOption(std::string_view text, const BoardDescription& board) {
  constexpr double kDefaultHold = 0.1;
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) {
    throw UsageError("--press: " + Quoted(text) + " is not NAME@TIME[:HOLD]");
  }
  const std::string_view name = text.substr(0, at);
  PinName pin;
  // Part names of the board win over pin names. A part that is not a button is refused at once and
  // not retried as a pin.
  if (const BoardPart* part = FindPart(board, name)) {
    if (part->role != BoardPart::Role::Button) {
      throw UsageError("--press: " + Quoted(name) + " is not a button of the " +
                       std::string(board.name) + " board");
    }
    pin = {part->port, part->pin};
  } else if (ParsePinName(name)) {
    pin = *ParsePinName(name);
  } else {
    throw UsageError("--press: " + Quoted(name) + " is neither a button of the " +
                     std::string(board.name) + " board nor a pin like PF4");
  }
  const std::string_view times = text.substr(at + 1);
  const auto colon = times.find(':');
  const double down = Time(times.substr(0, colon), "--press");
  const double hold =
      colon == std::string_view::npos ? kDefaultHold : Time(times.substr(colon + 1), "--press");
  if (hold <= 0) {
    throw UsageError("--press: the hold in " + Quoted(text) + " must be longer than 0");
  }
  return {{pin.port, pin.pin, false, down}, {pin.port, pin.pin, std::nullopt, down + hold}};
}

}  // namespace quorvel::sim
