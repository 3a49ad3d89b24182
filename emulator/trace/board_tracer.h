// Records what the board does as a VCD trace on virtual time: chosen GPIO pins as wires, the UART
// TX lines as bit-level wires (8-N-1 at the programmed rate, idle high), and analog inputs as
// real signals sampled on a fixed virtual-time grid and at every ADC conversion.
// Invariants: every change is written at its own virtual time, in time order, even though a
// UART byte is reported only once its frame has ended (changes wait in a window before writing).
#ifndef QUORVEL_EMULATOR_TRACE_BOARD_TRACER_H
#define QUORVEL_EMULATOR_TRACE_BOARD_TRACER_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "seams/board_interfaces.h"
#include "trace/vcd_writer.h"

namespace quorvel::sim {

struct PinName {
  char port = 'A';
  unsigned pin = 0;
  friend bool operator==(const PinName&, const PinName&) = default;
};

// "PA4" -> {A, 4}; nullopt unless P, a port A-F and a pin 0-7.
std::optional<PinName> ParsePinName(std::string_view text);
std::string ToString(PinName pin);

struct TraceOptions {
  std::vector<PinName> pins{{'A', 4}};
  std::vector<unsigned> uarts{0};
  std::vector<unsigned> analog_inputs{3};
  double analog_interval_seconds = 100e-6;
};

class BoardTracer {
 public:
  // How long one frame of UART `n` lasts now, in seconds (0 when its rate is not set).
  using FrameSeconds = std::function<double(unsigned uart)>;

  // Changes are held this long (virtual seconds) before writing, so that a UART byte reported
  // at the end of its frame can still place its bits in order. Slower rates than 110 bit/s would
  // have their bits clamped to the window.
  static constexpr double kWindowSeconds = 0.25;

  BoardTracer(std::ostream& out, Scheduler& scheduler, const AnalogInputs& analog,
              TraceOptions options, FrameSeconds frame_seconds);
  BoardTracer(const BoardTracer&) = delete;
  BoardTracer& operator=(const BoardTracer&) = delete;
  ~BoardTracer();

  void pin_changed(char port, unsigned pin, bool high);
  void uart_tx(unsigned uart, std::uint8_t byte);
  void adc_sample(unsigned ain, double volts, bool valid);
  // Writes everything still held and the end time (now). Later events are ignored.
  void finish();

 private:
  struct Change {
    VcdWriter::VarId var;
    bool real;
    char level;
    double value;
  };
  std::uint64_t now_ns() const;
  void add(std::uint64_t ns, Change change);
  void flush_before(std::uint64_t ns);
  void sample_analog();

  Scheduler& scheduler_;
  const AnalogInputs& analog_;
  TraceOptions options_;
  FrameSeconds frame_seconds_;
  VcdWriter writer_;
  std::map<std::pair<char, unsigned>, VcdWriter::VarId> pin_vars_;
  std::map<unsigned, VcdWriter::VarId> uart_vars_;
  std::map<unsigned, VcdWriter::VarId> analog_vars_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Change> held_;  // (ns, sequence)
  std::uint64_t sequence_ = 0;
  std::optional<Scheduler::EventId> sample_event_;
  bool finished_ = false;
};

}  // namespace quorvel::sim

#endif
