// The --summary object (see run_summary.h).
#include "cli/run_summary.h"

#include <algorithm>
#include <cstdint>

namespace quorvel::sim {

nlohmann::json RunSummary(const Board& board, const ReliabilityRun& reliability,
                          const RunEnd& end) {
  const Machine& machine = board.machine();
  const EventLog& log = board.log();
  const double seconds = machine.seconds();
  // Speed figures leave out the wall time spent pacing or waiting for a client, and count
  // only the instructions the core executed (not those of busy-wait loops skipped ahead).
  const double busy = std::max(0.0, end.wall_seconds - end.waiting_seconds);
  const std::uint64_t executed = machine.instructions() - machine.skipped_instructions();
  nlohmann::json summary;
  summary["board"] = std::string(board.description().name);
  summary["virtual_seconds"] = seconds;
  summary["wall_seconds"] = end.wall_seconds;
  summary["waiting_seconds"] = end.waiting_seconds;
  summary["instructions"] = machine.instructions();
  summary["executed_instructions"] = executed;
  summary["skipped_instructions"] = machine.skipped_instructions();
  summary["cycles"] = machine.cycles();
  summary["guest_mips"] = busy > 0 ? static_cast<double>(executed) / busy / 1e6 : 0.0;
  summary["realtime_ratio"] = busy > 0 ? seconds / busy : 0.0;
  summary["uart_bytes"] = log.uart_bytes(0);
  summary["uart_lines"] = log.uart_lines(0);
  summary["pin_edges"] = log.pin_edges();
  summary["warnings"] = log.warnings() + log.guest_errors();
  summary["resets"] = machine.chip_resets();
  summary["unmodelled"] = log.distinct_guest_errors();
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
