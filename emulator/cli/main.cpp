// quorvel-sim: runs a firmware image on the emulated board and reports what it did.
// Exit codes: 0 the end condition was reached; 1 --oracle found a reading or PA4 level off the
// firmware's rules; 2 usage or input error (one line naming what is
// wrong); 3 the core parked in a handler loop or locked up (with the report on stderr);
// 4 the emulator itself could not go on.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/run_report.h"
#include "cli/interop_options.h"
#include "cli/reliability_options.h"
#include "models/waveform.h"
#include "serve/core_machine.h"

namespace {

using namespace quorvel::sim;

constexpr int kExitOk = 0;
constexpr int kExitOracle = 1;
constexpr int kExitUsage = 2;
constexpr int kExitParked = 3;
constexpr int kExitInternal = 4;

struct CliOptions {
  std::string image;
  std::string ain3;
  std::vector<std::string> ain;
  std::string duration;
  unsigned until_lines = 0;
  std::string uart0 = "timeline";
  std::string events;
  std::string summary;
  bool no_skip = false;
  bool log_adc = false;
  ReliabilityOptions reliability;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "quorvel-sim: " << message << '\n';
  std::exit(kExitUsage);
}

// An output stream for "-" (stdout) or a file path.
class Output {
 public:
  explicit Output(const std::string& target, const char* what) {
    if (target == "-") {
      stream_ = &std::cout;
      return;
    }
    file_ = std::make_unique<std::ofstream>(target, std::ios::binary);
    if (!*file_) {
      UsageError(std::string(what) + ": cannot write " + target);
    }
    stream_ = file_.get();
  }
  std::ostream& stream() { return *stream_; }

 private:
  std::unique_ptr<std::ofstream> file_;
  std::ostream* stream_ = nullptr;
};

void SetWaveform(Board& board, unsigned ain, const std::string& text, const std::string& option) {
  if (ain >= AnalogBank::kInputs) {
    UsageError(option + ": AIN" + std::to_string(ain) + " does not exist (AIN0-AIN15)");
  }
  try {
    board.analog().set(ain, ParseWaveform(text));
  } catch (const WaveformError& error) {
    UsageError(option + ": " + error.what());
  }
}

int Run(const CliOptions& options, InteropOptions& interop) {
  std::optional<ElfImage> image;
  try {
    image = ElfImage::Load(options.image);
  } catch (const ImageError& error) {
    UsageError(error.what());
  }

  double duration = 10.0;
  if (!options.duration.empty()) {
    const auto parsed = ParseDuration(options.duration);
    if (!parsed) {
      UsageError("--duration: '" + options.duration + "' is not a duration (e.g. 6s, 250ms, 75us)");
    }
    duration = *parsed;
  } else if (options.until_lines > 0) {
    duration = 3600.0;  // a cap, so that a silent image still ends
  }

  const std::string mode = TakeUart0Endpoint(options.uart0, interop);
  const bool raw_stdout = mode == "raw";
  const bool timeline = mode == "timeline";
  std::string uart_file;
  if (mode.rfind("file:", 0) == 0) {
    uart_file = mode.substr(5);
    if (uart_file.empty()) UsageError("--uart0: file: needs a path");
  } else if (!raw_stdout && !timeline && mode != "none") {
    UsageError("--uart0: '" + mode + "' is not one of timeline, raw, file:PATH, none");
  }
  if (raw_stdout && (options.events == "-" || options.summary == "-")) {
    UsageError("--uart0 raw owns stdout; send --events/--summary to a file");
  }

  BoardOptions board_options;
  board_options.machine.skip_loops = !options.no_skip;
  std::optional<ReliabilityRun> reliability;
  try {
    reliability.emplace(options.reliability);
  } catch (const ReliabilityError& error) {
    UsageError(error.what());
  }
  reliability->configure(board_options);
  Board board(*image, board_options);
  if (!options.ain3.empty()) {
    SetWaveform(board, 3, options.ain3, "--ain3");
  }
  for (const std::string& item : options.ain) {
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      UsageError("--ain: '" + item + "' is not N=WAVEFORM");
    }
    char* end = nullptr;
    const unsigned long ain = std::strtoul(item.c_str(), &end, 10);
    if (end != item.c_str() + eq) {
      UsageError("--ain: '" + item.substr(0, eq) + "' is not an input number");
    }
    SetWaveform(board, static_cast<unsigned>(ain), item.substr(eq + 1), "--ain");
  }

  std::unique_ptr<Output> events;
  if (!options.events.empty()) {
    events = std::make_unique<Output>(options.events, "--events");
    board.log().set_json_output(&events->stream());
  }
  board.log().set_log_adc_samples(options.log_adc);
  std::unique_ptr<Output> uart_out;
  if (!uart_file.empty()) {
    uart_out = std::make_unique<Output>(uart_file, "--uart0");
  }
  if (raw_stdout || uart_out) {
    std::ostream* out = uart_out ? &uart_out->stream() : &std::cout;
    board.log().on_uart_byte = [out](unsigned uart, std::uint8_t byte) {
      if (uart == 0) out->put(static_cast<char>(byte));
    };
  }
  board.log().on_uart_line = [&](const UartLine& line) {
    if (line.uart != 0) return;
    if (timeline) std::cout << TimelineLine(line.seconds, line.text) << '\n';
    if (options.until_lines > 0 && board.log().uart_lines(0) >= options.until_lines) {
      board.machine().request_stop();
    }
  };
  if (timeline) {
    board.log().on_pin_change = [](const PinChange& change) {
      if (change.port == 'A' && change.pin == 4) {
        std::cout << TimelineLine(change.seconds,
                                  std::string("PA4 -> ") + (change.high ? "high" : "low"))
                  << '\n';
      }
    };
  }

  try {
    reliability->attach(board);
  } catch (const ReliabilityError& error) {
    UsageError(error.what());
  }
  const auto wall_start = std::chrono::steady_clock::now();
  auto session = Interop::Create(board, *image, interop, std::cerr);
  if (!session) return kExitUsage;
  board.machine().reset();
  const StopReason stop = session->run(duration);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::cout.flush();

  int exit_code = kExitOk;
  std::string ended = StopReasonName(stop);
  if (stop == StopReason::Requested) ended = "lines";
  if (stop == StopReason::Parked || stop == StopReason::Lockup) {
    exit_code = kExitParked;
    const FaultReport& report = *board.machine().fault_report();
    board.log().report(report);
    std::cerr << "quorvel-sim: " << FormatFaultReport(report, *image);
  } else if (stop == StopReason::Error) {
    exit_code = kExitInternal;
    std::cerr << "quorvel-sim: " << board.machine().error() << '\n';
  }

  exit_code = session->finish(stop, exit_code);
  if (!reliability->finish(std::cerr) && exit_code == kExitOk) {
    exit_code = kExitOracle;
  }
  if (!options.summary.empty()) {
    Output out(options.summary, "--summary");
    const double seconds = board.machine().seconds();
    nlohmann::json summary;
    summary["virtual_seconds"] = seconds;
    summary["wall_seconds"] = wall;
    summary["instructions"] = board.machine().instructions();
    summary["skipped_instructions"] = board.machine().skipped_instructions();
    summary["cycles"] = board.machine().cycles();
    summary["guest_mips"] =
        wall > 0 ? static_cast<double>(board.machine().instructions()) / wall / 1e6 : 0.0;
    summary["realtime_ratio"] = wall > 0 ? seconds / wall : 0.0;
    summary["uart_bytes"] = board.log().uart_bytes(0);
    summary["uart_lines"] = board.log().uart_lines(0);
    summary["pin_edges"] = board.log().pin_edges();
    summary["warnings"] = board.log().warnings() + board.log().guest_errors();
    if (auto used = board.stack_high_water()) {
      summary["stack_high_water_bytes"] = *used;
      summary["stack_size_bytes"] = board.stack_region()->second - board.stack_region()->first;
    } else {
      summary["stack_high_water_bytes"] = nullptr;
    }
    reliability->add_summary(summary);
    summary["ended"] = ended;
    summary["exit_code"] = exit_code;
    out.stream() << summary.dump() << '\n';
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "serve") {  // the live board view, in emulator/serve
    return quorvel::sim::serve::ServeMain(argc - 1, argv + 1, quorvel::sim::serve::CoreBackend());
  }
  CLI::App app{"Runs a quorvel firmware image on the emulated TM4C123GH6PM board."};
  app.get_formatter()->column_width(34);
  app.footer("quorvel-sim serve [--port N] IMAGE.elf: the live board view in the browser");
  CliOptions options;
  InteropOptions interop;
  app.add_option("IMAGE.elf", options.image, "firmware image (ELF)")->required();
  app.add_option(
      "--ain3", options.ain3,
      "waveform on AIN3/PE0: 2.7 | steps:V@T,... | ramp:V0:V1:S | "
      "triangle:LOW:HIGH:PERIOD | sine:MID:AMP:HZ | csv:PATH, optional +noise:SIGMA[:SEED]");
  app.add_option("--ain", options.ain, "waveform on another input, N=WAVEFORM (repeatable)");
  app.add_option("--duration", options.duration,
                 "virtual time to run, e.g. 6s, 250ms, 75us (default 10s)");
  app.add_option("--until-lines", options.until_lines, "stop after N lines on UART0");
  app.add_option("--uart0", options.uart0,
                 "UART0 output: timeline (default), raw, file:PATH, none, pty, tcp:PORT");
  app.add_option("--events", options.events, "JSON-lines event log to PATH ('-' for stdout)");
  app.add_option("--summary", options.summary, "JSON run summary to PATH ('-' for stdout)");
  app.add_flag("--no-skip", options.no_skip,
               "execute busy-wait loops instead of skipping them (same results, slower)");
  app.add_flag("--log-adc", options.log_adc, "add every ADC sample to the event log");
  RegisterInteropOptions(app, interop);
  AddReliabilityOptions(app, options.reliability);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "quorvel-sim: " << e.what() << '\n';
    return kExitUsage;
  }
  try {
    return Run(options, interop);
  } catch (const std::exception& e) {
    std::cerr << "quorvel-sim: internal error: " << e.what() << '\n';
    return kExitInternal;
  }
}
