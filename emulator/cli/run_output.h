// The outputs of a plain run wired onto the board's event log: the timeline of UART0 lines and
// PA4 changes on stdout, UART0's raw bytes on stdout or in a file, the JSON-lines event log, and
// the --until-lines stop. Files are opened when the wiring is built (a path that cannot be
// written is a UsageError) and stay open as long as the RunOutput lives.
#ifndef QUORVEL_EMULATOR_CLI_RUN_OUTPUT_H
#define QUORVEL_EMULATOR_CLI_RUN_OUTPUT_H

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "board/board.h"
#include "cli/run_options.h"

namespace quorvel::sim {

// An output stream for "-" (stdout) or a file path.
class Output {
 public:
  Output(const std::string& target, const char* what);
  std::ostream& stream() { return *stream_; }
  // Flushes; the one-line error when a write failed (a full disk, a closed stdout).
  std::optional<std::string> finish();

 private:
  std::string target_;
  std::string what_;
  std::unique_ptr<std::ofstream> file_;
  std::ostream* stream_ = nullptr;
};

// The parent folder of an output path exists and can be written, and the path itself, if it
// exists, is a file that can be written: checked before the run, a UsageError otherwise.
void CheckOutputPath(const std::string& path, const char* what);

class RunOutput {
 public:
  // Sets the board's event-log hooks; `options` and `board` must outlive this object.
  RunOutput(const CliOptions& options, const RunPlan& plan, Board& board);
  // Flushes every output; the one-line error of the first that failed, if any.
  std::optional<std::string> finish();

 private:
  std::unique_ptr<Output> events_;
  std::unique_ptr<Output> uart_file_;
};

}  // namespace quorvel::sim

#endif
