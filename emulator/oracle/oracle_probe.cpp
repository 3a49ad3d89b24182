// Chains the oracle onto the event log's callbacks.
#include "oracle/oracle_probe.h"

#include <utility>

namespace quorvel::sim {

// Wraps three of the log's callbacks so that each event reaches the earlier callback first and
// then, if it comes from the watched channel or pin, the oracle. The lambdas capture `this`, so
// the probe must outlive the log's use of them.
OracleProbe::OracleProbe(EventLog& log, const Scheduler& clock, ControllerRules rules)
    : clock_(clock), oracle_(std::move(rules)) {
  log.on_adc_sample = [this, next = std::move(log.on_adc_sample)](const AdcSample& sample) {
    if (next) {
      next(sample);
    }
    if (sample.adc == 0 && sample.ain == 3) {
      oracle_.adc_sample(sample.seconds, sample.code);
    }
  };
  log.on_uart_byte = [this, next = std::move(log.on_uart_byte)](unsigned uart, std::uint8_t byte) {
    if (next) {
      next(uart, byte);
    }
    if (uart == 0) {
      // The byte callback carries no time, so the clock's present time is used.
      oracle_.uart_byte(clock_.seconds_at(clock_.now()), byte);
    }
  };
  log.on_pin_change = [this, next = std::move(log.on_pin_change)](const PinChange& change) {
    if (next) {
      next(change);
    }
    if (change.port == 'A' && change.pin == 4) {
      oracle_.pa4_changed(change.seconds, change.high);
    }
  };
}

}  // namespace quorvel::sim
