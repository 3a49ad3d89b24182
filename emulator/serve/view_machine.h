// What the live view needs from an emulated board, so that the session, the server and the page
// can be built and tested against a small fake as well as against the real core.
// Invariants: a ViewMachine is used from one thread only (the session's); virtual time only moves
// inside run_until; listener callbacks arrive during run_until, in virtual-time order.
#ifndef QUORVEL_EMULATOR_SERVE_VIEW_MACHINE_H
#define QUORVEL_EMULATOR_SERVE_VIEW_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::sim::serve {

// Why the core stopped for good: it parked in a handler loop or locked up.
struct ViewFault {
  std::string handler;    // symbol of the loop it spins in ("FaultISR"), or "" when unknown
  std::string exception;  // the exception taken ("HardFault", "NMI", ...)
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  std::optional<std::uint32_t> stacked_pc;  // PC in the exception frame, when it could be read
  std::string text;                         // the emulator's one-paragraph report
};

// Events out of the board, with the virtual second at which each happened.
class MachineListener {
 public:
  virtual ~MachineListener() = default;
  virtual void uart0_byte(double seconds, std::uint8_t byte) = 0;
  virtual void pin_changed(double seconds, char port, unsigned pin, bool high) = 0;
  // Volts that an ADC conversion of AIN `ain` saw.
  virtual void ain_sample(double seconds, unsigned ain, double volts) = 0;
};

// Volts on a pin as a function of virtual seconds since reset.
using AnalogSource = std::function<double(double seconds)>;

inline constexpr std::size_t kUartReceiveQueueBytes = std::size_t{16} * 1024;

class ViewMachine {
 public:
  virtual ~ViewMachine() = default;
  // Virtual seconds since reset.
  virtual double now() const = 0;
  // Runs until virtual time reaches `seconds` or the core parks, whichever is first.
  virtual void run_until(double seconds) = 0;
  // Set once the core has parked; run_until does nothing from then on.
  virtual std::optional<ViewFault> fault() const = 0;
  virtual void set_ain3(AnalogSource source) = 0;
  // Queues bytes for UART0's receive line, where they arrive one frame time after another.
  // False, with nothing queued, when they do not fit beside the bytes still waiting: the queue
  // holds at most kUartReceiveQueueBytes.
  virtual bool send_uart0(std::string_view bytes) = 0;
  // Virtual second at which the board next has something scheduled (an interrupt, a byte on a
  // UART line, the end of a conversion), or +infinity when nothing is. A paced run sleeps
  // until then, as nothing can change before.
  virtual double next_event() const = 0;
  // Whether the firmware has read UART0's receive data since reset.
  virtual bool reads_uart0() const = 0;
  // Why the board stands still though the session runs it ("halted by the debugger"), or ""
  // while it runs.
  virtual std::string held() const { return {}; }
  // Which board the page draws: "quorvel" (AIN3 and the PA4 lamp) or "launchpad" (also the RGB
  // LED on PF1-PF3 and the buttons SW1/SW2).
  virtual std::string board() const { return "quorvel"; }
  // Holds or lets go of a button of the board; false when the board has no such button.
  virtual bool press(std::string_view button, bool pressed) {
    static_cast<void>(button);
    static_cast<void>(pressed);
    return false;
  }
};

// Builds a machine fresh from reset; a reset of the view is a new machine.
using MachineFactory = std::function<std::unique_ptr<ViewMachine>(MachineListener& listener)>;

// Turns an input setting in the command line's waveform grammar into a source.
struct ParsedInput {
  AnalogSource source;  // empty when the setting is malformed
  std::string error;    // one line naming what is wrong
};
using InputParser = std::function<ParsedInput(std::string_view setting)>;

}  // namespace quorvel::sim::serve

#endif
