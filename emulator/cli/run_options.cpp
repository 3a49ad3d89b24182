// Registration and checks of the plain run options (see run_options.h).
#include "cli/run_options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "board/run_report.h"
#include "models/pin_limits.h"
#include "models/waveform.h"

namespace quorvel::sim {
namespace {

// 2^64 cycles of the fastest system clock the chip has (80 MHz): no run is longer.
constexpr double kLongestDuration = 18446744073709551616.0 / 80e6;

// A plain number is a constant level: the pin's limits apply to it at once.
std::optional<double> ConstantLevel(const std::string& text) {
  char* end = nullptr;
  const double volts = std::strtod(text.c_str(), &end);
  // The whole text has to be consumed: "2.7" is a level, while "steps:..." stops strtod early and
  // is left to ParseWaveform. Empty text needs its own test, because there the end pointer equals
  // the end of the text and it would pass as 0.
  if (text.empty() || end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return volts;
}

}  // namespace

std::unique_ptr<Waveform> InputWaveform(unsigned long ain, const std::string& text,
                                        const std::string& option) {
  if (ain >= kChipAnalogInputs) {
    throw UsageError(option + ": AIN" + std::to_string(ain) + " does not exist (AIN0-AIN11)");
  }
  // A constant outside the limits can be refused before the run. A changing waveform cannot be
  // judged this way, so it passes here and LimitToPin clamps it as it plays: "5" is an error, a
  // ramp that reaches 5 V is not.
  if (const auto level = ConstantLevel(text)) {
    if (auto error = PinVoltsError(*level)) {
      throw UsageError(option + ": " + *error);
    }
  }
  try {
    return LimitToPin(ParseWaveform(text), option);
  } catch (const WaveformError& error) {
    throw UsageError(option + ": " + error.what());
  }
}

AinOption ParseAinOption(const std::string& item) {
  const auto eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw UsageError("--ain: '" + item + "' is not N=WAVEFORM");
  }
  char* end = nullptr;
  const unsigned long ain = std::strtoul(item.c_str(), &end, 10);
  // The digits must end exactly at the '='. In "3=2.7" strtoul stops at offset 1, which is eq; in
  // "3x=2.7" it also stops at 1, but eq is 2, so the item is refused. A number too large for
  // unsigned long comes back as the maximum value and fails the input check in InputWaveform.
  if (end != item.c_str() + eq) {
    throw UsageError("--ain: '" + item.substr(0, eq) + "' is not an input number");
  }
  InputWaveform(ain, item.substr(eq + 1), "--ain");  // every check, once, before the run
  // The cast loses nothing, since InputWaveform has already refused numbers the chip has no input
  // for. Only the text is kept; the waveform built for the check is dropped.
  return {static_cast<unsigned>(ain), item.substr(eq + 1)};
}

void ApplyAinOption(const AinOption& option, Board& board) {
  // Builds the waveform again from its text, so the board receives a fresh one and owns it.
  board.analog().set(option.ain, InputWaveform(option.ain, option.waveform, "--ain"));
}

std::unique_ptr<Waveform> LimitToPin(std::unique_ptr<Waveform> waveform, std::string what) {
  // The callback dereferences the result of PinVoltsError, so it may be called only with volts
  // outside the limits.
  return std::make_unique<PinLimitedWaveform>(
      std::move(waveform), [what = std::move(what)](double seconds, double volts) {
        std::cerr << "quorvel-sim: " << what << ": " << *PinVoltsError(volts) << " at " << seconds
                  << " s: clamped at the limit (said once)\n";
      });
}

CLI::Validator CountValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        // from_chars accepts no sign for an unsigned type and reports overflow through error.
        // Comparing end with the end of the text catches trailing characters, as in "12x". The
        // parsed value is discarded: the empty string returned below tells CLI11 that the text is
        // valid, and CLI11 does its own conversion.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
          return "'" + text + "' is not a count from 0 to 2^64-1";
        }
        return {};
      },
      "COUNT");
}

// CLI11 writes into the fields of options while parsing, so options must still be alive then. An
// empty duration or pace means that it was not given, and PlanRun picks the default.
void AddRunOptions(CLI::App& app, CliOptions& options) {
  app.add_option("IMAGE.elf", options.image, "firmware image (ELF)")->required();
  app.add_option("--board", options.board,
                 "the board: controller (default: lamp on PA4, input on AIN3) or launchpad "
                 "(RGB LED on PF1-3, buttons SW1 on PF4 and SW2 on PF0)");
  app.add_option("--pin", options.pins,
                 "drive a GPIO input from outside, PIN=LEVEL[@TIME],... with LEVEL 1, 0 or z "
                 "(not driven), e.g. PF4=0@0,1@250ms (repeatable)");
  app.add_option("--press", options.presses,
                 "press an active-low button, NAME@TIME[:HOLD] (hold default 100ms), NAME a "
                 "board button (SW1, SW2) or a pin, e.g. SW1@0.2:0.1 (repeatable)");
  app.add_option(
      "--ain3", options.ain3,
      "waveform on AIN3/PE0: 2.7 | steps:V@T,... | ramp:V0:V1:S | "
      "triangle:LOW:HIGH:PERIOD | sine:MID:AMP:HZ | csv:PATH, optional +noise:SIGMA[:SEED]; "
      "a level outside 0-3.3 V is refused, a waveform beyond it clamped with one warning");
  app.add_option("--ain", options.ain,
                 "waveform on another input AIN0-AIN11, N=WAVEFORM (repeatable)");
  app.add_option("--duration", options.duration,
                 "virtual time to run, e.g. 6s, 250ms, 75us, or forever (default 10s; forever "
                 "with --gdb, pty or tcp)");
  app.add_option("--pace", options.pace,
                 "virtual seconds per wall second, e.g. 1 (real time), 0.5, 10, or max (as fast "
                 "as possible; the default, but 1 with --gdb, pty or tcp)");
  app.add_option("--until-lines", options.until_lines, "stop after N lines on UART0")
      ->check(CountValidator())
      ->type_name("N");
  app.add_option("--uart0", options.uart0,
                 "UART0 output: timeline (default), raw, file:PATH, none, pty, tcp:PORT, "
                 "tcp:ADDRESS:PORT");
  app.add_option("--events", options.events, "JSON-lines event log to PATH ('-' for stdout)");
  app.add_option("--summary", options.summary, "JSON run summary to PATH ('-' for stdout)");
  app.add_flag("--no-skip", options.no_skip,
               "execute busy-wait loops instead of skipping them (same results, slower)");
  app.add_flag("--log-adc", options.log_adc, "add every ADC sample to the event log");
  app.add_flag("--quiet", options.quiet,
               "no warning on stderr when the guest uses an unmodelled register or peripheral");
}

RunPlan PlanRun(const CliOptions& options, InteropOptions& interop) {
  RunPlan plan;
  // The order matters: the endpoint has to be moved from --uart0 into interop before HasEndpoint
  // looks there. What remains in mode is the console mode checked further down.
  const std::string mode = TakeUart0Endpoint(options.uart0, interop);
  const bool endpoint = Interop::HasEndpoint(interop);
  if (options.duration == "forever") {
    plan.duration = std::numeric_limits<double>::infinity();
  } else if (!options.duration.empty()) {
    const auto parsed = ParseDuration(options.duration);
    if (!parsed) {
      throw UsageError("--duration: '" + options.duration +
                       "' is not a duration (e.g. 6s, 250ms, 75us, forever)");
    }
    // 2^64 / 80e6 is about 2.3e11 s. "forever" took the first branch, so its infinity is not
    // measured against this limit.
    if (*parsed > kLongestDuration) {
      throw UsageError("--duration: '" + options.duration +
                       "' is beyond 2^64 cycles at 80 MHz (at most 2.3e11 s; or forever)");
    }
    plan.duration = *parsed;
  } else if (options.until_lines > 0) {
    plan.duration = 3600.0;  // a cap, so that a silent image still ends
  } else if (endpoint) {
    plan.duration = std::numeric_limits<double>::infinity();
  }
  if (options.pace == "max") {
    plan.pace = 0;
  } else if (!options.pace.empty()) {
    char* end = nullptr;
    plan.pace = std::strtod(options.pace.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite refuses. 0 has to be refused too,
    // because a pace of 0 in the plan means as fast as possible and is reached through "max".
    if (end != options.pace.c_str() + options.pace.size() || !std::isfinite(plan.pace) ||
        plan.pace <= 0) {
      throw UsageError("--pace: '" + options.pace +
                       "' is not a factor above 0 (e.g. 1 for real time) or max");
    }
  } else if (endpoint) {
    plan.pace = 1;
  }

  if (mode == "raw") {
    plan.console = ConsoleMode::Raw;
  } else if (mode == "timeline") {
    // rfind with position 0 is a prefix test. For "file:out.txt", substr(5) leaves "out.txt".
    plan.console = ConsoleMode::Timeline;
  } else if (mode.rfind("file:", 0) == 0) {
    plan.console = ConsoleMode::File;
    plan.console_file = mode.substr(5);
    if (plan.console_file.empty()) {
      throw UsageError("--uart0: file: needs a path");
    }
  } else if (mode == "none") {
    plan.console = ConsoleMode::None;
  } else {
    throw UsageError("--uart0: '" + mode +
                     "' is not one of timeline, raw, file:PATH, none, pty, tcp:PORT, "
                     "tcp:ADDRESS:PORT");
  }
  // Raw bytes mixed with JSON on stdout could not be told apart. The other console modes accept
  // '-' for both logs.
  if (plan.console == ConsoleMode::Raw && (options.events == "-" || options.summary == "-")) {
    throw UsageError("--uart0 raw owns stdout; send --events/--summary to a file");
  }
  // The board must be known before the presses are parsed, since button names are resolved against
  // its description.
  plan.board = ParseBoardOption(options.board);
  // All --pin changes enter the plan ahead of all --press changes, however the two were mixed on
  // the command line.
  for (const std::string& text : options.pins) {
    for (const PinChangeAt& change : ParsePinOption(text)) {
      plan.pin_changes.push_back(change);
    }
  }
  for (const std::string& text : options.presses) {
    for (const PinChangeAt& change : ParsePressOption(text, Describe(plan.board))) {
      plan.pin_changes.push_back(change);
    }
  }
  return plan;
}

// Pin changes were checked in PlanRun, but the waveform texts are parsed here, so a bad one throws
// UsageError after the pins have been scheduled. --ain3 is applied before the --ain items, which
// makes --ain 3=... the later setting of AIN3.
void ApplyInputs(const CliOptions& options, const RunPlan& plan, Board& board) {
  for (const PinChangeAt& change : plan.pin_changes) {
    board.pin_inputs().schedule(change.port, change.pin, change.level, change.seconds);
  }
  if (!options.ain3.empty()) {
    board.analog().set(3, InputWaveform(3, options.ain3, "--ain3"));
  }
  for (const std::string& item : options.ain) {
    ApplyAinOption(ParseAinOption(item), board);
  }
}

}  // namespace quorvel::sim
