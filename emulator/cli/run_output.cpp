// The event-log hooks of a plain run (see run_output.h).
#include "cli/run_output.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>

#include "board/run_report.h"

namespace quorvel::sim {

// Opens the destinations of the event log and of UART0, and installs the log hooks that write to
// them while the board runs. Output wraps either stdout or a file it owns, and RunOutput creates
// one for each destination the options name. The hooks keep pointers to these streams and
// references into the board, so both objects must stay alive as long as the log can call them.
// After the run, finish reports whether the writing succeeded.
Output::Output(const std::string& target, const char* what) : target_(target), what_(what) {
  if (target == "-") {
    stream_ = &std::cout;
    return;
  }
  file_ = std::make_unique<std::ofstream>(target, std::ios::binary);
  if (!*file_) {
    throw UsageError(std::string(what) + ": cannot write " + target);
  }
  stream_ = file_.get();
}

std::optional<std::string> Output::finish() {
  // Buffered data may reach the file only now, so the stream state is tested after the flush; a
  // full disk might not show earlier.
  stream_->flush();
  if (!*stream_) {
    return what_ + ": writing " + (target_ == "-" ? std::string("stdout") : target_) + " failed";
  }
  return std::nullopt;
}

// Tests a path without opening it, so an existing file is neither created nor truncated by the
// check.
void CheckOutputPath(const std::string& path, const char* what) {
  if (path == "-") {
    return;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target(path);
  // A bare name such as "out.json" has no parent path, so the current folder is tested instead.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const auto status = fs::status(target, error);
  // For an existing target only its own permissions count, and the folder is not examined. A
  // failed status query counts as not existing and falls through to the folder test.
  if (fs::exists(status)) {
    if (fs::is_directory(status) || ::access(path.c_str(), W_OK) != 0) {
      throw UsageError(std::string(what) + ": cannot write " + path);
    }
    return;
  }
  if (!fs::is_directory(parent, error) || ::access(parent.c_str(), W_OK) != 0) {
    throw UsageError(std::string(what) + ": cannot write " + path + " (no folder " +
                     parent.string() + " to write in)");
  }
}

std::optional<std::string> RunOutput::finish() {
  std::optional<std::string> failed;
  // Every output is finished even after one has failed, so the second is still flushed. The first
  // error is the one returned, with the event log ahead of the UART file.
  for (auto* output : {events_.get(), uart_file_.get()}) {
    if (output != nullptr) {
      if (auto error = output->finish(); error && !failed) {
        failed = error;
      }
    }
  }
  return failed;
}

RunOutput::RunOutput(const CliOptions& options, const RunPlan& plan, Board& board) {
  EventLog& log = board.log();
  if (!options.events.empty()) {
    events_ = std::make_unique<Output>(options.events, "--events");
    log.set_json_output(&events_->stream());
  }
  log.set_log_adc_samples(options.log_adc);
  if (plan.console == ConsoleMode::File) {
    uart_file_ = std::make_unique<Output>(plan.console_file, "--uart0");
  }
  if (plan.console == ConsoleMode::Raw || uart_file_) {
    std::ostream* out = uart_file_ ? &uart_file_->stream() : &std::cout;
    log.on_uart_byte = [out](unsigned uart, std::uint8_t byte) {
      // Bytes from other UARTs are dropped, so the raw stream or file holds UART0 alone.
      if (uart == 0) {
        out->put(static_cast<char>(byte));
      }
    };
  }
  const bool timeline = plan.console == ConsoleMode::Timeline;
  // The line hook also ends the run once --until-lines lines have arrived.
  log.on_uart_line = [&board, timeline, until_lines = options.until_lines](const UartLine& line) {
    if (line.uart != 0) {
      return;
    }
    if (timeline) {
      std::cout << TimelineLine(line.seconds, line.text) << '\n';
    }
    // A limit of 0 means none. Otherwise the stop is requested as soon as the log's count for
    // UART0 reaches the limit.
    if (until_lines > 0 && board.log().uart_lines(0) >= until_lines) {
      board.machine().request_stop();
    }
  };
  if (timeline) {
    // The board's lamps and LEDs: PA4 on the controller, PF1-PF3 on the LaunchPad.
    log.on_pin_change = [&parts = board.description().parts](const PinChange& change) {
      for (const BoardPart& part : parts) {
        // Buttons are left out, and so are pins that belong to no part of the board. A lit LED on
        // PF1 prints as "PF1 -> high".
        const bool shown = part.role == BoardPart::Role::Lamp || part.role == BoardPart::Role::Led;
        if (shown && part.port == change.port && part.pin == change.pin) {
          std::cout << TimelineLine(change.seconds, std::string("P") + change.port +
                                                        std::to_string(change.pin) + " -> " +
                                                        (change.high ? "high" : "low"))
                    << '\n';
        }
      }
    };
  }
}

}  // namespace quorvel::sim
