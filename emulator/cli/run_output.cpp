// The event-log hooks of a plain run (see run_output.h).
#include "cli/run_output.h"

#include <cstdint>
#include <iostream>

#include "board/run_report.h"

namespace quorvel::sim {

Output::Output(const std::string& target, const char* what) {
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
      if (uart == 0) out->put(static_cast<char>(byte));
    };
  }
  const bool timeline = plan.console == ConsoleMode::Timeline;
  // The line hook also ends the run once --until-lines lines have arrived.
  log.on_uart_line = [&board, timeline, until_lines = options.until_lines](const UartLine& line) {
    if (line.uart != 0) return;
    if (timeline) std::cout << TimelineLine(line.seconds, line.text) << '\n';
    if (until_lines > 0 && board.log().uart_lines(0) >= until_lines) {
      board.machine().request_stop();
    }
  };
  if (timeline) {
    log.on_pin_change = [](const PinChange& change) {
      if (change.port == 'A' && change.pin == 4) {
        std::cout << TimelineLine(change.seconds,
                                  std::string("PA4 -> ") + (change.high ? "high" : "low"))
                  << '\n';
      }
    };
  }
}

}  // namespace quorvel::sim
