// Board trace on virtual time (see board_tracer.h). Times are whole nanoseconds of virtual time,
// the VCD timescale; at 40 MHz a cycle is 25 ns, so nothing is rounded away.
#include "trace/board_tracer.h"

#include <algorithm>
#include <cmath>

namespace quorvel::sim {

// Turns board events into VCD changes, which wait in held_, keyed by time and arrival number,
// until they are older than the window. Pin changes and ADC samples are stamped with the present,
// while a UART byte is spread backwards over the frame that has just ended. An event that
// reschedules itself samples the analog inputs and, like traced pin and UART events, pushes old
// changes out to the writer. finish() empties held_ and ends the trace; the destructor calls it
// too, so the stream and the scheduler must outlive the tracer.
std::optional<PinName> ParsePinName(std::string_view text) {
  if (text.size() != 3 || (text[0] != 'P' && text[0] != 'p')) {
    return std::nullopt;
  }
  // Folds lower case first, so "pb3" gives {B, 3}; letters past F fall to the range check below.
  const char port = static_cast<char>(text[1] >= 'a' ? text[1] - 'a' + 'A' : text[1]);
  if (port < 'A' || port > 'F' || text[2] < '0' || text[2] > '7') {
    return std::nullopt;
  }
  return PinName{port, static_cast<unsigned>(text[2] - '0')};
}

std::string ToString(PinName pin) {
  return std::string{'P', pin.port, static_cast<char>('0' + pin.pin)};
}

BoardTracer::BoardTracer(std::ostream& out, Scheduler& scheduler, const AnalogInputs& analog,
                         TraceOptions options, FrameSeconds frame_seconds)
    : scheduler_(scheduler),
      analog_(analog),
      options_(std::move(options)),
      frame_seconds_(std::move(frame_seconds)),
      writer_(out, "1 ns", "board") {
  for (const PinName pin : options_.pins) {
    // Undriven until the pin first becomes an output.
    pin_vars_[{pin.port, pin.pin}] = writer_.add_wire(ToString(pin), 'z');
  }
  for (const unsigned uart : options_.uarts) {
    uart_vars_[uart] = writer_.add_wire("UART" + std::to_string(uart) + "_TX", '1');
  }
  for (const unsigned ain : options_.analog_inputs) {
    analog_vars_[ain] = writer_.add_real(
        "AIN" + std::to_string(ain), analog_.volts(ain, scheduler_.seconds_at(scheduler_.now())));
  }
  if (!analog_vars_.empty() && options_.analog_interval_seconds > 0) {
    sample_event_ = scheduler_.schedule_at(scheduler_.now(), [this] { sample_analog(); });
  }
}

BoardTracer::~BoardTracer() { finish(); }

std::uint64_t BoardTracer::now_ns() const {
  return static_cast<std::uint64_t>(std::llround(scheduler_.seconds_at(scheduler_.now()) * 1e9));
}

void BoardTracer::add(std::uint64_t ns, Change change) {
  // Never before what is already written (only a rate slower than the window allows).
  ns = std::max(ns, writer_.last_time());
  // The sequence number keeps changes of the same nanosecond apart and in order of arrival;
  // without it the map would drop the second one.
  held_.emplace(std::make_pair(ns, sequence_++), change);
}

void BoardTracer::flush_before(std::uint64_t ns) {
  // Strictly before: a change exactly at the limit stays held.
  while (!held_.empty() && held_.begin()->first.first < ns) {
    const auto node = held_.extract(held_.begin());
    const Change& c = node.mapped();
    if (c.real) {
      writer_.change_real(node.key().first, c.var, c.value);
    } else {
      writer_.change_wire(node.key().first, c.var, c.level);
    }
  }
}

void BoardTracer::pin_changed(char port, unsigned pin, bool high) {
  const auto it = pin_vars_.find({port, pin});
  if (finished_ || it == pin_vars_.end()) {
    return;
  }
  const std::uint64_t now = now_ns();
  add(now, {it->second, false, high ? '1' : '0', 0});
  const auto window = static_cast<std::uint64_t>(kWindowSeconds * 1e9);
  // During the first 0.25 s the limit is 0 and nothing is written, which also keeps the unsigned
  // subtraction from wrapping.
  flush_before(now > window ? now - window : 0);
}

void BoardTracer::uart_tx(unsigned uart, std::uint8_t byte) {
  const auto it = uart_vars_.find(uart);
  if (finished_ || it == uart_vars_.end()) {
    return;
  }
  const double frame = frame_seconds_(uart);
  const std::uint64_t end = now_ns();
  // Without a rate the bits have no width, so the byte leaves no mark in the trace.
  if (frame <= 0) {
    return;
  }
  // The frame ended now: start bit, eight data bits LSB first, stop bit, 8-N-1.
  const double bit_ns = frame * 1e9 / 10.0;
  // A 1 ms frame ending at 5,000,000 ns has bits of 100,000 ns, so it starts at 4,000,000 and its
  // stop bit at 4,900,000. Each edge is rounded from the start, so rounding errors do not add up.
  const double start = static_cast<double>(end) - 10.0 * bit_ns;
  auto at = [&](unsigned bit) {
    return static_cast<std::uint64_t>(std::max(0.0, std::round(start + bit * bit_ns)));
  };
  add(at(0), {it->second, false, '0', 0});
  for (unsigned i = 0; i < 8; ++i) {
    add(at(1 + i),
        {it->second, false, ((static_cast<unsigned>(byte) >> i) & 1u) != 0 ? '1' : '0', 0});
  }
  add(at(9), {it->second, false, '1', 0});
  const auto window = static_cast<std::uint64_t>(kWindowSeconds * 1e9);
  flush_before(end > window ? end - window : 0);
}

void BoardTracer::adc_sample(unsigned ain, double volts, bool valid) {
  const auto it = analog_vars_.find(ain);
  if (finished_ || it == analog_vars_.end() || !valid) {
    return;
  }
  // Nothing is flushed here; the sample waits for the next traced pin or UART event, grid sample
  // or finish().
  add(now_ns(), {it->second, true, 'x', volts});
}

void BoardTracer::sample_analog() {
  // This event has fired, so its id is dropped before finish() could try to cancel it.
  sample_event_.reset();
  const double seconds = scheduler_.seconds_at(scheduler_.now());
  const std::uint64_t now = now_ns();
  for (const auto& [ain, var] : analog_vars_) {
    add(now, {var, true, 'x', analog_.volts(ain, seconds)});
  }
  const auto window = static_cast<std::uint64_t>(kWindowSeconds * 1e9);
  flush_before(now > window ? now - window : 0);
  // At least one cycle ahead, or a tiny interval would reschedule at the same cycle and virtual
  // time could not advance. At 40 MHz the default 100 us is 4000 cycles.
  const Cycles step =
      std::max<Cycles>(1, scheduler_.cycles_for_seconds(options_.analog_interval_seconds));
  sample_event_ = scheduler_.schedule_at(scheduler_.now() + step, [this] { sample_analog(); });
}

void BoardTracer::finish() {
  if (finished_) {
    return;
  }
  finished_ = true;
  if (sample_event_) {
    // The pending callback holds this object's address, so it must not outlive the tracer.
    scheduler_.cancel(*sample_event_);
    sample_event_.reset();
  }
  const std::uint64_t now = now_ns();
  flush_before(UINT64_MAX);
  writer_.finish(now);
}

}  // namespace quorvel::sim
