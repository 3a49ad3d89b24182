// The options of a plain quorvel-sim run (image, inputs, end condition, console and log outputs)
// and what they mean once checked. Every check throws UsageError with one line naming the
// option; nothing here touches the board until ApplyInputs.
#ifndef QUORVEL_EMULATOR_CLI_RUN_OPTIONS_H
#define QUORVEL_EMULATOR_CLI_RUN_OPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "cli/interop_options.h"
#include "cli/pin_options.h"
#include "cli/reliability_options.h"
#include "models/waveform.h"

namespace quorvel::sim {

// A malformed option or input: the command prints "quorvel-sim: <what>" and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CliOptions {
  std::string image;
  std::string board = "controller";
  std::vector<std::string> pins;     // --pin PIN=LEVEL[@TIME],...
  std::vector<std::string> presses;  // --press NAME@TIME[:HOLD]
  std::string ain3;
  std::vector<std::string> ain;
  std::string duration;
  std::string pace;
  unsigned until_lines = 0;
  std::string uart0 = "timeline";
  std::string events;
  std::string summary;
  bool no_skip = false;
  bool log_adc = false;
  bool quiet = false;  // no unmodelled-access warnings on stderr
  ReliabilityOptions reliability;
};

void AddRunOptions(CLI::App& app, CliOptions& options);

// A count given on the command line: decimal digits only (no sign) that fit in 64 bits, so that
// "-1" or a number beyond 2^64 is refused instead of wrapping.
CLI::Validator CountValidator();

// Where UART0's bytes go when no pty or TCP endpoint takes them.
enum class ConsoleMode { Timeline, Raw, File, None };

struct RunPlan {
  double duration = 10.0;  // virtual seconds; infinity for --duration forever
  double pace = 0;         // virtual seconds per wall second; 0 as fast as possible
  ConsoleMode console = ConsoleMode::Timeline;
  std::string console_file;  // for ConsoleMode::File
  BoardKind board = BoardKind::Controller;
  std::vector<PinChangeAt> pin_changes;  // --pin and --press, in the order given
};

// Checks the end condition, the pace and the console mode; takes a pty or TCP endpoint out of
// --uart0. With a host endpoint or the GDB stub the run is paced to real time and has no end
// unless the options say otherwise.
RunPlan PlanRun(const CliOptions& options, InteropOptions& interop);

// `waveform` clamped at the pin's limits, with one warning on stderr naming `what`.
std::unique_ptr<Waveform> LimitToPin(std::unique_ptr<Waveform> waveform, std::string what);

// The waveform `text` for input AIN`ain`, clamped at the pin's limits; a UsageError naming
// `option` for an input the chip lacks, a constant outside the pin's limits or a bad waveform.
std::unique_ptr<Waveform> InputWaveform(unsigned long ain, const std::string& text,
                                        const std::string& option);

// One --ain N=WAVEFORM, checked (UsageError naming --ain).
struct AinOption {
  unsigned ain = 0;
  std::string waveform;
};
AinOption ParseAinOption(const std::string& item);
void ApplyAinOption(const AinOption& option, Board& board);

// Sets the waveforms of --ain3 and --ain on the board's analog inputs, and schedules the pin
// levels of --pin and --press.
void ApplyInputs(const CliOptions& options, const RunPlan& plan, Board& board);

}  // namespace quorvel::sim

#endif
