// Test doubles of the board seams for the device-model tests: the shared hand-advanced
// scheduler, and recorders of interrupts, diagnostics and board events.
// Every diagnostic must be claimed by the test (expect_warning / expect_guest_error); the
// fixture fails a test that leaves one unclaimed.
#ifndef QUORVEL_EMULATOR_MODELS_TESTS_MODEL_FAKES_H
#define QUORVEL_EMULATOR_MODELS_TESTS_MODEL_FAKES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/analog_bank.h"
#include "seams/board_interfaces.h"
#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim::testing {

// These doubles record what a model sends out and answer its questions about clocks and pins from
// plain fields that a test can set. TestBoard owns one of each and passes them to models through
// its BoardContext. Board events are stamped with the time of the board's own scheduler, so a test
// can check when something happened as well as what. Diagnostics are used up as they are checked:
// each claim removes one entry, and the board's destructor fails the test if any entry remains.
class RecordingInterrupts final : public InterruptSink {
 public:
  void set_irq_level(unsigned irq, bool asserted) override {
    // The map keeps the latest level of each line, while the log keeps every call in order,
    // repeats included.
    levels[irq] = asserted;
    log.emplace_back(irq, asserted);
  }
  bool asserted(unsigned irq) const {
    // A line that was never driven has no entry and counts as not asserted.
    auto it = levels.find(irq);
    return it != levels.end() && it->second;
  }
  std::map<unsigned, bool> levels;
  std::vector<std::pair<unsigned, bool>> log;
};

class RecordingDiagnostics final : public Diagnostics {
 public:
  struct Entry {
    std::string source;
    std::string message;
  };
  void warning(std::string_view source, std::string message) override {
    // The source is copied into a string because a string_view does not own its text.
    warnings.push_back({std::string(source), std::move(message)});
  }
  void guest_error(std::string_view source, std::string message) override {
    errors.push_back({std::string(source), std::move(message)});
  }
  // Claims the first entry containing `text`; fails the test when there is none.
  void expect_warning(std::string_view text) { claim(warnings, text, "warning"); }
  void expect_guest_error(std::string_view text) { claim(errors, text, "guest error"); }
  std::string unclaimed() const {
    std::string out;
    for (const auto& e : warnings) {
      out += "  warning " + e.source + ": " + e.message + "\n";
    }
    for (const auto& e : errors) {
      out += "  guest error " + e.source + ": " + e.message + "\n";
    }
    return out;
  }
  std::vector<Entry> warnings;
  std::vector<Entry> errors;

 private:
  // One call removes one entry, so a warning raised twice needs two claims. Returning right after
  // erase matters, since erase invalidates the iterator. A missing entry records a failure but
  // lets the test run on.
  static void claim(std::vector<Entry>& list, std::string_view text, std::string_view kind) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->message.find(text) != std::string::npos) {
        list.erase(it);
        return;
      }
    }
    ADD_FAILURE() << "no " << kind << " containing '" << text << "'";
  }
};

class RecordingEvents final : public BoardEvents {
 public:
  struct Pin {
    char port;
    unsigned pin;
    bool high;
    Cycles at;
    // Equality includes the time, so an expected list must give the cycle of each change.
    bool operator==(const Pin&) const = default;
  };
  struct Byte {
    unsigned uart;
    std::uint8_t byte;
    Cycles at;
  };
  struct Sample {
    unsigned adc;
    unsigned ain;
    double volts;
    bool valid;
    std::uint16_t code;
    Cycles at;
  };
  explicit RecordingEvents(const Scheduler& scheduler) : scheduler_(scheduler) {}
  void pin_changed(char port, unsigned pin, bool high) override {
    pins.push_back({port, pin, high, scheduler_.now()});
  }
  void uart_tx(unsigned uart, std::uint8_t byte) override {
    bytes.push_back({uart, byte, scheduler_.now()});
  }
  void adc_sample(unsigned adc, unsigned ain, double volts, bool valid,
                  std::uint16_t code) override {
    samples.push_back({adc, ain, volts, valid, code, scheduler_.now()});
  }
  std::vector<Pin> pins;
  std::vector<Byte> bytes;
  std::vector<Sample> samples;

 private:
  const Scheduler& scheduler_;
};

class FakeClocks final : public PeripheralClocks {
 public:
  // The block and instance are ignored: one switch gates everything.
  bool clocked(PeripheralKind, unsigned) const override { return clocked_on; }
  bool present(PeripheralKind, unsigned) const override { return true; }
  std::uint32_t system_clock_hz() const override { return system_hz; }
  std::uint32_t adc_clock_hz() const override { return adc_hz; }
  std::uint32_t system_hz = 40'000'000;
  std::uint32_t adc_hz = 16'000'000;
  bool clocked_on = true;  // every block's clock on, or every one off
};

class FakePins final : public PinQuery {
 public:
  // The set starts empty, so no pin is analog until a test inserts its port and number.
  bool analog_mode(char port, unsigned pin) const override { return analog.contains({port, pin}); }
  std::set<std::pair<char, unsigned>> analog;
};

// Everything a model needs, wired together. Fails the test on unclaimed diagnostics.
struct TestBoard {
  TestBoard() {
    // A test may point these at a real model instead, as the GPIO clock tests do with SysCtlModel.
    context.clocks = &clocks;
    context.pins = &pins;
  }
  // Objects declared after the board in a test are destroyed before it, so diagnostics raised
  // during their destruction are still counted.
  ~TestBoard() { EXPECT_EQ(diagnostics.unclaimed(), "") << "unclaimed diagnostics"; }
  // The context and the event recorder refer to members of this very object, so a copy would still
  // be wired to the original board.
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  // Members are initialised in declaration order, so the scheduler must precede the events that
  // read its time, and the context that refers to them comes last.
  ManualScheduler scheduler;
  RecordingInterrupts interrupts;
  RecordingDiagnostics diagnostics;
  RecordingEvents events{scheduler};
  AnalogBank analog;
  FakeClocks clocks;
  FakePins pins;
  BoardContext context{scheduler, interrupts, diagnostics, events, analog};
};

}  // namespace quorvel::sim::testing

#endif
