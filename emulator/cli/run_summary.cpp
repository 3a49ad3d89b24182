// The --summary object (see run_summary.h).
#include "cli/run_summary.h"

namespace quorvel::sim {

nlohmann::json RunSummary(const Board& board, const ReliabilityRun& reliability,
                          const RunEnd& end) {
  const Machine& machine = board.machine();
  const EventLog& log = board.log();
  const double seconds = machine.seconds();
  const double wall = end.wall_seconds;
  nlohmann::json summary;
  summary["virtual_seconds"] = seconds;
  summary["wall_seconds"] = wall;
  summary["instructions"] = machine.instructions();
  summary["skipped_instructions"] = machine.skipped_instructions();
  summary["cycles"] = machine.cycles();
  summary["guest_mips"] = wall > 0 ? static_cast<double>(machine.instructions()) / wall / 1e6 : 0.0;
  summary["realtime_ratio"] = wall > 0 ? seconds / wall : 0.0;
  summary["uart_bytes"] = log.uart_bytes(0);
  summary["uart_lines"] = log.uart_lines(0);
  summary["pin_edges"] = log.pin_edges();
  summary["warnings"] = log.warnings() + log.guest_errors();
  summary["resets"] = machine.chip_resets();
  if (auto used = board.stack_high_water()) {
    summary["stack_high_water_bytes"] = *used;
    summary["stack_size_bytes"] = board.stack_region()->second - board.stack_region()->first;
  } else {
    summary["stack_high_water_bytes"] = nullptr;
  }
  reliability.add_summary(summary);
  summary["ended"] = end.ended;
  summary["exit_code"] = end.exit_code;
  return summary;
}

}  // namespace quorvel::sim
