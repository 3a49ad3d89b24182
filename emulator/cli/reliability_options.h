// The command line's reliability options: --oracle (check every reading line and PA4 level
// against the sampled codes; a mismatch fails the run with exit 1) and the fault injections
// --fault-short-batch, --fault-uart-stall, --fault-irq-delay and --no-uart0. One object per run:
// parse, configure the board before it is built, attach to it after, report after the run.
#ifndef QUORVEL_EMULATOR_CLI_RELIABILITY_OPTIONS_H
#define QUORVEL_EMULATOR_CLI_RELIABILITY_OPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "board/board.h"
#include "faults/adc_short_batch.h"
#include "faults/late_interrupt.h"
#include "faults/uart_stall.h"
#include "oracle/oracle_probe.h"

namespace quorvel::sim {

struct ReliabilityOptions {
  bool oracle = false;
  std::string short_batch;  // ShortBatchPlan text
  std::string uart_stall;   // StallPlan text
  bool no_uart0 = false;
  std::optional<std::uint64_t> irq_delay;  // cycles after the loop's read of sum
};

void AddReliabilityOptions(CLI::App& app, ReliabilityOptions& options);

class ReliabilityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReliabilityRun {
 public:
  // Throws ReliabilityError (one line) for a malformed or contradictory option.
  explicit ReliabilityRun(const ReliabilityOptions& options);
  ReliabilityRun(const ReliabilityRun&) = delete;
  ReliabilityRun& operator=(const ReliabilityRun&) = delete;

  void configure(BoardOptions& board);  // before the board is built
  // After the board is built and the command line's own callbacks are set, before reset.
  void attach(Board& board);
  // After the run. Writes the oracle's one-line verdict to `report` (when --oracle) and returns
  // false on a mismatch.
  bool finish(std::ostream& report);
  void add_summary(nlohmann::json& summary) const;

 private:
  ReliabilityOptions options_;
  std::unique_ptr<AdcShortBatch> short_batch_;
  std::unique_ptr<UartStall> uart_stall_;
  std::unique_ptr<LateInterrupt> late_interrupt_;
  std::unique_ptr<OracleProbe> probe_;
  std::optional<OracleReport> report_;
  struct Overflow {
    std::uint32_t address, pc, sp;
    std::string function;
    bool frame;
  };
  std::optional<Overflow> overflow_;
  std::uint32_t stack_low_ = 0;
};

// "stack overflow: write to 0x20000088, below the STACK region at 0x20000098, by the
// instruction at 0x00000314 (ADC0Sequence0Handler), SP 0x20000088"; for a frame, "by the
// exception frame of an interrupt taken at ...".
std::string DescribeOverflow(std::uint32_t address, std::uint32_t stack_low, std::uint32_t pc,
                             const std::string& function, std::uint32_t sp, bool frame);

}  // namespace quorvel::sim

#endif
