// The seams between the emulator's core (CPU, NVIC, virtual clock, run loop) and the device
// models (system control, GPIO, ADC, UART). Models see the core only through these interfaces,
// and the core sees models only as MMIO devices, so either side can be tested alone.
//
// Rules every model keeps, because the core skips side-effect-free busy-wait loops:
//  - State changes only in a register write, a register read that `read_has_side_effects`
//    names (a FIFO pop), or a scheduled event. Nothing is computed lazily from now() on a read.
//  - Reading a register twice with no write or event in between gives the same value.
#ifndef QUORVEL_EMULATOR_SEAMS_BOARD_INTERFACES_H
#define QUORVEL_EMULATOR_SEAMS_BOARD_INTERFACES_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::sim {

// Virtual time is counted in system-clock cycles since reset.
using Cycles = std::uint64_t;

// Events on the virtual clock. Callbacks run at an instruction boundary, at exactly `when`.
class Scheduler {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;
  // A plain function and its arguments, for events scheduled often: copying it never allocates
  // and running it is one indirect call.
  struct Call {
    void (*function)(void* context, std::uint64_t argument) = nullptr;
    void* context = nullptr;
    std::uint64_t argument = 0;
    void operator()() const { function(context, argument); }
  };
  virtual ~Scheduler() = default;
  virtual Cycles now() const = 0;
  // Virtual seconds at a cycle count, honouring every clock-frequency change so far.
  virtual double seconds_at(Cycles when) const = 0;
  // Cycles of the current system clock that `seconds` of virtual time take (rounded up).
  virtual Cycles cycles_for_seconds(double seconds) const = 0;
  virtual EventId schedule_at(Cycles when, Callback callback) = 0;
  // The same event as a plain call; a scheduler without a cheaper way wraps it in a Callback.
  virtual EventId schedule_call(Cycles when, Call call) {
    return schedule_at(when, [call] { call(); });
  }
  virtual void cancel(EventId id) = 0;
};

// Interrupt request lines into the NVIC, by IRQ number (vector - 16). Lines are levels: the
// NVIC sets the interrupt pending while a line is asserted, as on the core.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_irq_level(unsigned irq, bool asserted) = 0;
};

// Warnings and guest errors go to the event log, never into a UART stream.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // A silicon rule the guest broke (locked pin written, UART written while disabled, ...).
  virtual void warning(std::string_view source, std::string message) = 0;
  // An access the model does not know (unknown offset, unmodelled field).
  virtual void guest_error(std::string_view source, std::string message) = 0;
};

// What the board does that a user or a test observes.
class BoardEvents {
 public:
  virtual ~BoardEvents() = default;
  // A GPIO output level changed (port 'A'..'F', pin 0..7).
  virtual void pin_changed(char port, unsigned pin, bool high) = 0;
  // A UART finished shifting one byte out onto its TX line.
  virtual void uart_tx(unsigned uart, std::uint8_t byte) = 0;
  // An ADC conversion sampled input `ain` at this moment: the volts it saw (valid = false when
  // the pin was not in analog mode) and the 12-bit code it produced.
  virtual void adc_sample(unsigned adc, unsigned ain, double volts, bool valid,
                          std::uint16_t code) = 0;
};

// The analog world: volts on AIN pin `ain` at virtual time `seconds`.
class AnalogInputs {
 public:
  virtual ~AnalogInputs() = default;
  virtual double volts(unsigned ain, double seconds) const = 0;
};

// Blocks whose clock system control gates, as numbered in the RCGCx/PRx/PPx registers.
enum class PeripheralKind : std::uint8_t { Gpio, Uart, Adc, Timer, WideTimer, Watchdog };

class PeripheralClocks {
 public:
  virtual ~PeripheralClocks() = default;
  // Present on this device (PPx) and its run-mode clock on (RCGCx) and ready (PRx).
  virtual bool clocked(PeripheralKind kind, unsigned instance) const = 0;
  virtual bool present(PeripheralKind kind, unsigned instance) const = 0;
  virtual std::uint32_t system_clock_hz() const = 0;
  // The ADC conversion clock (16 MHz from the PLL, or the system clock when it is bypassed).
  virtual std::uint32_t adc_clock_hz() const = 0;
  // GPIOHBCTL: GPIO port `port` (0 = A) answers on its AHB aperture instead of the APB one.
  virtual bool gpio_on_ahb(unsigned /*port*/) const { return false; }
};

// The two address ranges of a GPIO port.
enum class Aperture : std::uint8_t { Apb, Ahb };

// System control tells the virtual clock about every change of the system clock frequency, so
// that cycles keep converting to the right seconds. The listener runs inside the register write
// that changed the frequency, with the new frequency; one listener, a second call replaces it.
class ClockChangeSource {
 public:
  using Listener = std::function<void(std::uint32_t system_clock_hz)>;
  virtual ~ClockChangeSource() = default;
  virtual void set_clock_change_listener(Listener listener) = 0;
};

// What reset the chip, as system control's RESC register records it.
enum class ResetCause : std::uint8_t {
  External,
  PowerOn,
  BrownOut,
  Watchdog0,
  Software,
  Watchdog1
};

inline const char* ResetCauseName(ResetCause cause) {
  switch (cause) {
    case ResetCause::External:
      return "external";
    case ResetCause::PowerOn:
      return "power_on";
    case ResetCause::BrownOut:
      return "brown_out";
    case ResetCause::Watchdog0:
      return "watchdog0";
    case ResetCause::Software:
      return "sysresetreq";
    case ResetCause::Watchdog1:
      return "watchdog1";
  }
  return "unknown";
}

// A system reset of the whole chip: the core, the System Control Space and every peripheral go
// back to their reset state, SRAM keeps its contents, and the core starts again from the reset
// vector. Safe to call from a register write or an event: the reset happens at the next
// instruction boundary (or before the next run, when the core is not running).
class ChipReset {
 public:
  virtual ~ChipReset() = default;
  virtual void reset_chip(ResetCause cause) = 0;
};

// Pin configuration that other blocks depend on.
class PinQuery {
 public:
  virtual ~PinQuery() = default;
  // AMSEL set and DEN clear: the pin is connected to the analog input.
  virtual bool analog_mode(char port, unsigned pin) const = 0;
};

// One memory-mapped block. Offsets are relative to base(); size is 1, 2 or 4.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::string_view name() const = 0;
  virtual std::uint32_t base() const = 0;
  virtual std::uint32_t size() const = 0;
  // False while system control holds the block's clock off: the core turns the access into a
  // bus fault without calling read or write.
  virtual bool clocked() const = 0;
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // True for registers whose read changes state (FIFO data registers).
  virtual bool read_has_side_effects(std::uint32_t offset) const = 0;
  // A read, with whether it had side effects (read_has_side_effects, asked before the read):
  // the core's path for every guest read. A device may answer both from one register lookup.
  struct ObservedRead {
    std::uint32_t value;
    bool side_effects;
  };
  virtual ObservedRead read_observed(std::uint32_t offset, unsigned size) {
    const bool side_effects = read_has_side_effects(offset);
    return {read(offset, size), side_effects};
  }

  // For the core's endless-wait check, which must never call a wait endless that something
  // could still end:
  // Bits of the register at `offset` (word aligned) that keep their present value whatever the
  // guest does and whatever the board's own scheduled events do; only input from outside the
  // board (a host endpoint, a scenario, a debugger) could change them. Default: none.
  virtual std::uint32_t stable_bits(std::uint32_t /*offset*/) const { return 0; }
  // Every bit stable_bits(offset) gives in some state (a superset of all its answers): a loop
  // whose exit depends on any other bit of the register is never endless while events are to
  // come, whatever state the board is in. Default: all bits (none ruled out).
  virtual std::uint32_t may_be_stable_bits(std::uint32_t /*offset*/) const { return 0xFFFFFFFFu; }
  // True when a read of the register at `offset` (word aligned) gives what it gave before
  // until one of the board's events runs or the guest changes something (each write and each
  // read with side effects is noted): its value is state, never computed from the time. The
  // loop skipper need not repeat such a read when no event has run since the loop made it.
  // Default: false.
  virtual bool holds_until_event(std::uint32_t /*offset*/) const { return false; }
  // True while the block may reset the chip on its own schedule (a running watchdog).
  virtual bool may_reset_chip() const { return false; }
  // The datasheet name of the register at `offset` and of its fields among `bits` ("FR RXFE"),
  // for reports; empty when the device has no names.
  virtual std::string describe(std::uint32_t /*offset*/, std::uint32_t /*bits*/) const {
    return {};
  }
};

// Everything a model may use, handed to its constructor. The pointers are filled in by the
// board once every model exists (system control and GPIO are models themselves).
struct BoardContext {
  Scheduler& scheduler;
  InterruptSink& interrupts;
  Diagnostics& diagnostics;
  BoardEvents& events;
  const AnalogInputs& analog;
  const PeripheralClocks* clocks = nullptr;
  const PinQuery* pins = nullptr;
  ChipReset* chip_reset = nullptr;  // for blocks that reset the chip (watchdog time-outs)
};

// Device variations, for fault injection and for boards that lack a block.
struct DeviceOptions {
  bool uart_present[3] = {true, true, true};
};

}  // namespace quorvel::sim

#endif
