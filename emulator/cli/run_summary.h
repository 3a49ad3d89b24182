// The one-object JSON summary of a run (--summary): virtual and wall time, instructions, cycles,
// guest MIPS, real-time ratio, UART bytes and lines, pin edges, warnings, stack high-water, the
// reliability figures, how the run ended and its exit code. A pure function of the finished run.
#ifndef QUORVEL_EMULATOR_CLI_RUN_SUMMARY_H
#define QUORVEL_EMULATOR_CLI_RUN_SUMMARY_H

#include <nlohmann/json.hpp>
#include <string>

#include "board/board.h"
#include "cli/reliability_options.h"

namespace quorvel::sim {

struct RunEnd {
  double wall_seconds = 0;
  double waiting_seconds = 0;  // of wall_seconds: pacing, or waiting for a client or debugger
  std::string ended;           // "time", "lines", "parked", ...
  int exit_code = 0;
};

nlohmann::json RunSummary(const Board& board, const ReliabilityRun& reliability, const RunEnd& end);

}  // namespace quorvel::sim

#endif
