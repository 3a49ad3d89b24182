// Runs the reading oracle over a JSON-lines event log written by quorvel-sim (--events with
// --log-adc): ADC0/AIN3 samples, UART0 lines, PA4 changes and the fault layer's short-batch
// notes. Invariant: a record it cannot read is an EventLogError naming the line, never skipped.
#ifndef QUORVEL_EMULATOR_ORACLE_EVENT_LOG_CHECK_H
#define QUORVEL_EMULATOR_ORACLE_EVENT_LOG_CHECK_H

#include <istream>
#include <optional>
#include <stdexcept>

#include "oracle/reading_oracle.h"

namespace quorvel::sim {

class EventLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Source name of the warning the fault layer logs when the handler got fewer FIFO words than a
// batch has; its message starts with the number of words it got.
inline constexpr const char* kShortBatchSource = "fault:adc0-short-batch";

// `end_seconds`: when the run ended (default: the last record's time).
OracleReport CheckEventLog(std::istream& events, const ControllerRules& rules = {},
                           std::optional<double> end_seconds = std::nullopt);

}  // namespace quorvel::sim

#endif
