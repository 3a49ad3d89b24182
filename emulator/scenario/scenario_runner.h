// Runs a scenario against the board as it runs: applies its inputs on the virtual clock, follows
// UART lines and pin levels, and decides each step within its virtual-time limit. The verdict is
// final once reached: Pass when every step held, Fail at the first step that did not (or a
// forbidden line), and the board is then asked to stop.
#ifndef QUORVEL_EMULATOR_SCENARIO_SCENARIO_RUNNER_H
#define QUORVEL_EMULATOR_SCENARIO_SCENARIO_RUNNER_H

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "models/waveform.h"
#include "scenario/scenario.h"
#include "seams/board_interfaces.h"
#include "util/console_line.h"

namespace quorvel::sim {

// What a scenario does to the board.
class ScenarioBoard {
 public:
  virtual ~ScenarioBoard() = default;
  virtual void set_input(unsigned ain, std::unique_ptr<Waveform> waveform) = 0;
  virtual void send_uart(unsigned uart, std::string_view bytes) = 0;
  // Drives a GPIO pin from outside at `seconds` of virtual time (now or later): high, low, or
  // open (nullopt: not driven).
  virtual void drive_pin(PinName pin, std::optional<bool> level, double seconds) = 0;
  // The verdict is in: end the run.
  virtual void finish() = 0;
};

// A waveform that starts at `start` seconds: a change made at 1 s to "ramp:0:3.3:2" ramps from
// 1 s to 3 s.
class ShiftedWaveform final : public Waveform {
 public:
  ShiftedWaveform(std::unique_ptr<Waveform> inner, double start)
      : inner_(std::move(inner)), start_(start) {}
  double volts(double seconds) const override { return inner_->volts(seconds - start_); }

 private:
  std::unique_ptr<Waveform> inner_;
  double start_;
};

class ScenarioRunner final : public BoardEvents {
 public:
  enum class Verdict : std::uint8_t { Pending, Pass, Fail };

  ScenarioRunner(Scenario scenario, Scheduler& scheduler, ScenarioBoard& board,
                 std::ostream& report);
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;
  ~ScenarioRunner() override;

  // Applies the inputs at reset and starts the first step. Call once, at virtual time 0.
  void start();
  // The run ended before a verdict (the duration ran out, the core parked): a failure.
  void run_ended(const std::string& why);
  // The system clock's frequency changed: every pending time is re-armed, so that times stay
  // virtual seconds (a limit set at 16 MHz still ends on time after a switch to 40 MHz).
  void clock_changed();

  Verdict verdict() const { return verdict_; }
  // 0 pass, 1 fail (2 is for a malformed file, decided before a runner exists).
  int exit_code() const { return verdict_ == Verdict::Pass ? 0 : 1; }

  void pin_changed(char port, unsigned pin, bool high) override;
  // Bytes as the UART sends them, assembled here into lines; or whole lines from an observer
  // that has assembled them already (by the same rule), so that a step's verdict can follow
  // the console line that decided it.
  void uart_tx(unsigned uart, std::uint8_t byte) override;
  void uart_line(unsigned uart, const std::string& text);
  void adc_sample(unsigned, unsigned, double, bool, std::uint16_t) override {}

 private:
  double now() const;
  void apply(const std::vector<InputChange>& inputs, const std::vector<UartSend>& sends);
  void begin_step();
  void pass_step(const std::string& how);
  void fail(const std::string& why);
  void timeout();
  std::optional<bool> level(PinName pin) const;
  void cancel_timer();

  // An action at a virtual time. It is armed in cycles at the frequency in force, re-armed on
  // every clock change, and re-armed again when it comes early.
  using AlarmId = std::uint64_t;
  struct Alarm {
    double at;  // virtual seconds
    Scheduler::EventId event;
    std::function<void()> action;
  };
  AlarmId arm(double at, Cycles first_cycle, std::function<void()> action);
  void disarm(AlarmId id);
  void schedule(AlarmId id, Cycles when);
  void alarm_due(AlarmId id);

  Scenario scenario_;
  Scheduler& scheduler_;
  ScenarioBoard& board_;
  std::ostream& report_;
  std::array<LineAssembler, 3> lines_;
  std::map<std::pair<char, unsigned>, bool> pins_;
  std::size_t step_ = 0;
  unsigned readings_seen_ = 0;
  std::map<AlarmId, Alarm> alarms_;
  AlarmId next_alarm_ = 0;
  std::optional<AlarmId> timer_;
  Verdict verdict_ = Verdict::Pending;
  bool started_ = false;
};

}  // namespace quorvel::sim

#endif
