// Feeds a live run into the reading oracle: ADC0/AIN3 conversions, UART0 bytes and PA4 changes
// as the event log reports them, stamped with the virtual clock. Invariant: it chains onto the
// log's callbacks, so whatever was attached before keeps receiving every event.
#ifndef QUORVEL_EMULATOR_ORACLE_ORACLE_PROBE_H
#define QUORVEL_EMULATOR_ORACLE_ORACLE_PROBE_H

#include "board/event_log.h"
#include "oracle/reading_oracle.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class OracleProbe {
 public:
  OracleProbe(EventLog& log, const Scheduler& clock, ControllerRules rules = {});
  OracleProbe(const OracleProbe&) = delete;
  OracleProbe& operator=(const OracleProbe&) = delete;

  ReadingOracle& oracle() { return oracle_; }
  // Closes the observation at the clock's present time.
  OracleReport finish() { return oracle_.finish(clock_.seconds_at(clock_.now())); }

 private:
  const Scheduler& clock_;
  ReadingOracle oracle_;
};

}  // namespace quorvel::sim

#endif
