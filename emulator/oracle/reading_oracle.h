// The reading oracle: predicts every reading line and every PA4 level of the threshold
// controller from the ADC codes it sampled, and compares them with what it printed on UART0 and
// drove on PA4. It knows the controller's rules, not its code: per-sample truncation
// (code x 3300) >> 12, mean of eight = sum >> 3, PA4 high above 2600 mV, a 0.6 s hold after a
// low reading, and the hand-off cadence (a reading's batch is read at the next trigger; after a
// low reading the batch of the same pass is always discarded, after a high one it is discarded
// or read depending on a race, so both are accepted). Streaming, with memory bounded by the
// batches still open; feed events in virtual-time order.
#ifndef QUORVEL_EMULATOR_ORACLE_READING_ORACLE_H
#define QUORVEL_EMULATOR_ORACLE_READING_ORACLE_H

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/console_line.h"

namespace quorvel::sim {

// The controller's rules, as numbers.
struct ControllerRules {
  unsigned batch_size = 8;
  std::uint32_t full_scale_mv = 3300;
  unsigned code_bits = 12;
  unsigned average_shift = 3;
  long threshold_mv = 2600;  // above: PA4 high; at or below: PA4 low and the hold
  double hold_seconds = 0.6;
  // How long a reading may take to leave the UART after its batch was read (queueing in the
  // transmit FIFO). Only the end of a run uses it: a reading whose batch is older than this
  // must have been printed.
  double print_latency_seconds = 0.01;
  // Fault injection that delays a batch's interrupt past the loop's reset: after a low reading
  // the batch of the same pass may then be the next reading instead of being discarded.
  bool late_interrupts = false;
  // Banner lines printed once before the first reading.
  std::vector<std::string> banner = {"ADC ->", "  Input Pin: AIN3/PE0", ""};
};

// Millivolts of one conversion code, truncated as the firmware does.
std::uint32_t MillivoltsOf(std::uint32_t code, const ControllerRules& rules = {});

struct OracleMismatch {
  double seconds = 0;
  std::string what;
};

struct OracleReport {
  std::uint64_t batches = 0;            // complete batches sampled
  std::uint64_t readings_checked = 0;   // reading lines compared with a predicted batch
  std::uint64_t batches_discarded = 0;  // batches that became no reading (on the chosen path)
  std::uint64_t pa4_checked = 0;        // PA4 changes compared with a predicted change
  std::uint64_t holds_checked = 0;      // 0.6 s holds after low readings seen in the batch times
  std::uint64_t ambiguous = 0;          // readings that two candidate batches explained
  std::uint64_t mismatch_count = 0;
  bool banner_seen = false;
  std::vector<OracleMismatch> mismatches;  // the first few, in time order

  bool ok() const { return mismatch_count == 0; }
  // One line: "oracle: 1234 readings, 56 PA4 changes, 0 mismatches" (+ the first mismatch).
  std::string summary() const;
};

class ReadingOracle {
 public:
  explicit ReadingOracle(ControllerRules rules = {});

  // One conversion of AIN3 by ADC0 sequencer 0, in order; every batch_size of them make a batch.
  void adc_sample(double seconds, std::uint16_t code);
  // The handler's FIFO read for the batch that completed last got only `words` results (fault
  // injection): the buffer entries from `words` on keep what the previous batch left in them.
  void batch_delivered(unsigned words);
  // One byte that left UART0's transmitter, at the moment its stop bit ended.
  void uart_byte(double seconds, std::uint8_t byte);
  // A whole UART0 line without its CR LF (for sources that only have lines, like the event log).
  void uart_line(double seconds, const std::string& text);
  // A change of the PA4 output level.
  void pa4_changed(double seconds, bool high);

  // Closes the observation at `seconds`: whatever the rules say must have happened by then.
  OracleReport finish(double seconds);
  const OracleReport& report() const { return report_; }

 private:
  struct Batch {
    std::uint64_t index = 0;
    double start = 0;  // first conversion
    double end = 0;    // last conversion
    std::vector<std::uint16_t> codes;
    unsigned delivered = 0;  // words the handler got; set when the next batch starts
    bool closed = false;     // its sum is final
    std::uint32_t sum_mv = 0;
    long reading = 0;
  };
  struct ExpectedChange {
    bool high = false;
    std::uint64_t after_batch = 0;   // the change comes after this batch started...
    std::uint64_t before_batch = 0;  // ...and before this one starts
    double line_seconds = 0;
  };
  struct ObservedChange {
    double seconds = 0;
    bool high = false;
  };

  void mismatch(double seconds, std::string what);
  void close_batches();
  // Reports the reading missing at `seconds`, if one is; says whether it did.
  bool missing_reading(double seconds);
  Batch* batch(std::uint64_t index);
  void reading_line(double seconds, double first_byte_seconds, const std::string& text);
  void match_reading(double seconds, double first_byte_seconds, long value);
  void match_pa4(double now);
  void trim();

  ControllerRules rules_;
  OracleReport report_;
  std::deque<Batch> batches_;  // open window, consecutive indices
  std::uint64_t next_batch_index_ = 0;
  std::vector<std::uint16_t> filling_;
  double filling_start_ = 0;
  std::vector<std::uint32_t> buffer_;  // the handler's eight-entry result buffer

  // UART0 assembly
  LineAssembler line_;
  double line_first_byte_ = -1;
  std::size_t banner_lines_ = 0;
  bool saw_byte_ = false;

  // Batches that may hold the next reading, and the level the last reading set.
  std::set<std::uint64_t> candidates_{0};
  bool level_high_ = false;
  std::optional<std::uint64_t> low_from_batch_;  // last reading was low, from this batch

  std::optional<std::uint64_t> last_read_batch_;
  std::optional<double> first_batch_start_;

  std::deque<ExpectedChange> expected_;
  std::deque<ObservedChange> observed_;
  bool observed_level_ = false;  // PA4 is low from bring-up on
  double last_line_seconds_ = 0;
};

}  // namespace quorvel::sim

#endif
