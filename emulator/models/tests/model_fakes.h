// Test doubles of the board seams for the device-model tests: a scheduler that is a sorted
// event queue advanced by hand, and recorders of interrupts, diagnostics and board events.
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

namespace quorvel::sim::testing {

class FakeScheduler final : public Scheduler {
 public:
  explicit FakeScheduler(std::uint32_t hz = 40'000'000) : hz_(hz) {}

  Cycles now() const override { return now_; }
  double seconds_at(Cycles when) const override {
    return static_cast<double>(when) / static_cast<double>(hz_);
  }
  Cycles cycles_for_seconds(double seconds) const override {
    return static_cast<Cycles>(std::ceil(seconds * hz_ - 1e-6));
  }
  EventId schedule_at(Cycles when, Callback callback) override {
    EXPECT_GE(when, now_) << "event scheduled in the past";
    const EventId id = next_id_++;
    queue_.emplace(std::make_pair(when, id), std::move(callback));
    return id;
  }
  void cancel(EventId id) override {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->first.second == id) {
        queue_.erase(it);
        return;
      }
    }
  }

  void set_hz(std::uint32_t hz) { hz_ = hz; }
  // Runs every event due up to and including `when`, in time order, then stops at `when`.
  void advance_to(Cycles when) {
    while (!queue_.empty() && queue_.begin()->first.first <= when) {
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = when;
  }
  void advance(Cycles cycles) { advance_to(now_ + cycles); }
  // Runs the next pending event; false when there is none.
  bool step() {
    if (queue_.empty()) {
      return false;
    }
    advance_to(queue_.begin()->first.first);
    return true;
  }
  std::size_t pending() const { return queue_.size(); }
  Cycles next_event_time() const { return queue_.begin()->first.first; }

 private:
  std::uint32_t hz_;
  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<std::pair<Cycles, EventId>, Callback> queue_;
};

class RecordingInterrupts final : public InterruptSink {
 public:
  void set_irq_level(unsigned irq, bool asserted) override {
    levels[irq] = asserted;
    log.emplace_back(irq, asserted);
  }
  bool asserted(unsigned irq) const {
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
  bool clocked(PeripheralKind, unsigned) const override { return true; }
  bool present(PeripheralKind, unsigned) const override { return true; }
  std::uint32_t system_clock_hz() const override { return system_hz; }
  std::uint32_t adc_clock_hz() const override { return adc_hz; }
  std::uint32_t system_hz = 40'000'000;
  std::uint32_t adc_hz = 16'000'000;
};

class FakePins final : public PinQuery {
 public:
  bool analog_mode(char port, unsigned pin) const override { return analog.contains({port, pin}); }
  std::set<std::pair<char, unsigned>> analog;
};

// Everything a model needs, wired together. Fails the test on unclaimed diagnostics.
struct TestBoard {
  TestBoard() {
    context.clocks = &clocks;
    context.pins = &pins;
  }
  ~TestBoard() { EXPECT_EQ(diagnostics.unclaimed(), "") << "unclaimed diagnostics"; }
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  FakeScheduler scheduler;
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
