// What the board does, as observers and a JSON-lines log see it: UART lines (assembled from
// transmitted bytes by the console line rule of util/console_line.h), GPIO pin changes, ADC
// samples, warnings, guest errors and faults, each stamped with virtual seconds and the cycle
// count. Invariants: every record is one JSON object on one line; bytes that are not UTF-8 are
// replaced, never dropped silently; no text field is longer than kMaxText bytes (a longer one
// is cut and the record says "truncated"); a warning repeated from the same place (source,
// message with its hex values masked, PC) is written in full kRepeatsShown times, then as one
// count per virtual second, and finish() writes a summary of each; the counters count them all.
#ifndef QUORVEL_EMULATOR_BOARD_EVENT_LOG_H
#define QUORVEL_EMULATOR_BOARD_EVENT_LOG_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "core/machine.h"
#include "seams/board_interfaces.h"
#include "util/console_line.h"

namespace quorvel::sim {

struct UartLine {
  unsigned uart;
  std::string text;  // without the line ending
  Cycles cycle;
  double seconds;
};

struct PinChange {
  char port;
  unsigned pin;
  bool high;
  Cycles cycle;
  double seconds;
};

struct AdcSample {
  unsigned adc;
  unsigned ain;
  double volts;
  bool valid;
  std::uint16_t code;
  Cycles cycle;
  double seconds;
};

class EventLog final : public Diagnostics, public BoardEvents {
 public:
  EventLog() = default;
  // The clock that stamps every record; records before this is set carry time 0.
  void set_clock(const Scheduler& clock) { clock_ = &clock; }

  // JSON lines go here when set (the stream must outlive the log).
  void set_json_output(std::ostream* out) { json_ = out; }
  // Where the core is, to tell repeated warnings apart: the same message from another PC is
  // another warning.
  void set_pc_reader(std::function<std::uint32_t()> reader) { pc_reader_ = std::move(reader); }
  // At the end of a run: the pending repeat counts and a summary of each repeated warning.
  void finish();

  static constexpr std::uint64_t kRepeatsShown = 10;
  static constexpr std::size_t kMaxText = 4096;
  void set_log_adc_samples(bool on) { log_adc_ = on; }

  std::function<void(unsigned uart, std::uint8_t byte)> on_uart_byte;
  std::function<void(const UartLine&)> on_uart_line;
  std::function<void(const PinChange&)> on_pin_change;
  // The first time each guest error (an unmodelled register, field or peripheral) is
  // reported, with the virtual seconds it happened at; later repeats are only counted.
  std::function<void(std::string_view source, const std::string& message, double seconds)>
      on_new_guest_error;
  // Every ADC conversion, whether or not --log-adc puts it in the JSON log (the oracle's input).
  std::function<void(const AdcSample&)> on_adc_sample;

  // Diagnostics
  void warning(std::string_view source, std::string message) override;
  void guest_error(std::string_view source, std::string message) override;
  // BoardEvents
  void pin_changed(char port, unsigned pin, bool high) override;
  void uart_tx(unsigned uart, std::uint8_t byte) override;
  void adc_sample(unsigned adc, unsigned ain, double volts, bool valid,
                  std::uint16_t code) override;

  void fault(const FaultEvent& event);
  // A system reset of the chip and its cause.
  void chip_reset(ResetCause cause);
  void report(const FaultReport& report);

  std::uint64_t uart_bytes(unsigned uart) const { return uart < 8 ? uart_bytes_[uart] : 0; }
  std::uint64_t uart_lines(unsigned uart) const { return uart < 8 ? uart_lines_[uart] : 0; }
  std::uint64_t pin_edges() const { return pin_edges_; }
  std::uint64_t warnings() const { return warnings_; }
  std::uint64_t guest_errors() const { return guest_errors_; }
  // Distinct guest errors so far (at most kMaxDistinctGuestErrors are told apart).
  std::uint64_t distinct_guest_errors() const { return seen_guest_errors_.size(); }
  static constexpr std::size_t kMaxDistinctGuestErrors = 1000;
  std::uint64_t adc_samples() const { return adc_samples_; }

 private:
  struct Repeats {
    std::string category;
    std::string source;
    std::string message;  // the latest
    std::uint32_t pc = 0;
    std::uint64_t total = 0;
    std::uint64_t pending = 0;  // not written since `since`
    double since = 0;
  };
  void emit(const std::string& type, const std::function<void(void*)>& fill);
  // Whether this warning is written in full; counts it among its repeats otherwise.
  bool admit(const char* category, std::string_view source, const std::string& message);
  void emit_repeats(Repeats& repeats);

  Cycles now() const { return clock_ != nullptr ? clock_->now() : 0; }
  double seconds() const { return clock_ != nullptr ? clock_->seconds_at(now()) : 0.0; }

  const Scheduler* clock_ = nullptr;
  std::ostream* json_ = nullptr;
  std::function<std::uint32_t()> pc_reader_;
  std::map<std::string, Repeats> repeats_;
  bool log_adc_ = false;
  std::array<LineAssembler, 8> lines_{};
  std::array<std::uint64_t, 8> uart_bytes_{};
  std::array<std::uint64_t, 8> uart_lines_{};
  std::uint64_t pin_edges_ = 0, warnings_ = 0, guest_errors_ = 0, adc_samples_ = 0;
  std::set<std::string, std::less<>> seen_guest_errors_;
};

}  // namespace quorvel::sim

#endif
