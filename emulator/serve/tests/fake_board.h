// A behavioural stand-in for the firmware on the board, for testing the live view without the
// CPU core: banner, then readings of AIN3 (eight samples a batch) printed at 115200 bit/s, PA4
// high above 2600 mV, a 0.6 s hold after a low reading, and an optional fault at a set time.
// As a LaunchPad it also lights PF1 (red) with PA4, PF2 (blue) while SW1 is held and PF3
// (green) while SW2 is held.
// Invariants: events come in virtual-time order; time never passes `until`; after the fault
// nothing happens.
#ifndef QUORVEL_EMULATOR_SERVE_TESTS_FAKE_BOARD_H
#define QUORVEL_EMULATOR_SERVE_TESTS_FAKE_BOARD_H

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "serve/view_machine.h"

namespace quorvel::sim::serve::testing {

class FakeBoard : public ViewMachine {
 public:
  static constexpr double kByteSeconds = 10.0 / 115200.0;
  static constexpr double kHoldSeconds = 0.6;
  static constexpr double kNoEvent = std::numeric_limits<double>::infinity();

  explicit FakeBoard(MachineListener& listener, std::optional<double> fault_at = std::nullopt,
                     bool launchpad = false)
      : listener_(listener), fault_at_(fault_at), launchpad_(launchpad) {
    queue_text("ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n");
  }

  double now() const override { return now_; }
  void run_until(double seconds) override;
  std::optional<ViewFault> fault() const override { return fault_; }
  void set_ain3(AnalogSource source) override { source_ = std::move(source); }
  // Reads what it is sent at once.
  bool send_uart0(std::string_view bytes) override {
    received_ += bytes;
    return true;
  }
  double next_event() const override {
    if (fault_) {
      return kNoEvent;
    }
    return fault_at_ ? std::min(next_, *fault_at_) : next_;
  }
  bool reads_uart0() const override { return !received_.empty(); }
  std::string board() const override { return launchpad_ ? "launchpad" : "quorvel"; }
  bool press(std::string_view button, bool pressed) override;

  int runs() const { return runs_; }
  const std::string& received() const { return received_; }

 private:
  void queue_text(const std::string& text);
  void step();

  MachineListener& listener_;
  std::optional<double> fault_at_;
  bool launchpad_;
  std::optional<ViewFault> fault_;
  AnalogSource source_ = [](double) { return 0.0; };
  double now_ = 0;
  double next_ = 10e-6;  // first thing happens shortly after reset
  std::deque<char> tx_;
  std::optional<bool> pending_high_;  // PA4 level due after the line being printed
  bool pa4_ = false;
  std::string received_;
  std::atomic<int> runs_ = 0;  // read by the test while the session thread runs the board
};

// Analog input settings the fake board understands: a constant number of volts, nothing else.
ParsedInput ParseConstantVolts(std::string_view setting);

}  // namespace quorvel::sim::serve::testing

#endif
