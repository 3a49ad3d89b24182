// Runs a scenario on the virtual clock (see scenario_runner.h). A step starts the moment the
// previous one is decided; each has one timer for its limit, cancelled when it is decided.
#include "scenario/scenario_runner.h"

#include <cstdio>

namespace quorvel::sim {

namespace {

std::string At(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "t = %.6f s", seconds);
  return text;
}

}  // namespace

// Only stores its arguments; nothing is scheduled until start(). The scheduler, board and report
// are held by reference and must outlive the runner.
ScenarioRunner::ScenarioRunner(Scenario scenario, Scheduler& scheduler, ScenarioBoard& board,
                               std::ostream& report)
    : scenario_(std::move(scenario)), scheduler_(scheduler), board_(board), report_(report) {}

// Pending events capture this, so they are cancelled here; otherwise the scheduler could call into
// a destroyed object.
ScenarioRunner::~ScenarioRunner() {
  for (const auto& [id, alarm] : alarms_) {
    scheduler_.cancel(alarm.event);
  }
}

double ScenarioRunner::now() const { return scheduler_.seconds_at(scheduler_.now()); }

void ScenarioRunner::cancel_timer() {
  if (timer_) {
    disarm(*timer_);
    timer_.reset();
  }
}

// `at` is the due time that survives clock changes, `first_cycle` the same time at the present
// frequency. The entry goes into the map with a placeholder event first, because schedule() looks
// it up to store the real one.
ScenarioRunner::AlarmId ScenarioRunner::arm(double at, Cycles first_cycle,
                                            std::function<void()> action) {
  const AlarmId id = next_alarm_++;
  alarms_.emplace(id, Alarm{at, 0, std::move(action)});
  schedule(id, first_cycle);
  return id;
}

void ScenarioRunner::disarm(AlarmId id) {
  const auto it = alarms_.find(id);
  if (it != alarms_.end()) {
    scheduler_.cancel(it->second.event);
    alarms_.erase(it);
  }
}

void ScenarioRunner::schedule(AlarmId id, Cycles when) {
  alarms_.at(id).event = scheduler_.schedule_at(when, [this, id] { alarm_due(id); });
}

void ScenarioRunner::alarm_due(AlarmId id) {
  const auto it = alarms_.find(id);
  if (it == alarms_.end()) {
    return;
  }
  // Early when the clock got faster after arming (with a tolerance far below one cycle for the
  // rounding of the seconds).
  const double left = it->second.at - now();
  // Take a 1 s alarm armed at 16 MHz (cycle 16,000,000) and a switch to 40 MHz at 0.5 s: the old
  // event would come at 0.7 s, so 0.3 s are left and it waits 12,000,000 cycles more.
  if (left > 1e-9) {
    schedule(id, scheduler_.now() + scheduler_.cycles_for_seconds(left));
    return;
  }
  // The action is moved out and its alarm erased before the call, since it may begin the next step
  // and arm a new timer; erasing the entry unmoved would destroy the function itself.
  auto action = std::move(it->second.action);
  alarms_.erase(it);
  action();
}

// Recomputes each event from the seconds still left: a limit due at 1 s, with the switch to 40 MHz
// at 0.25 s, lands 30,000,000 cycles ahead. schedule() only overwrites the event of an existing
// entry, so the iteration stays valid.
void ScenarioRunner::clock_changed() {
  for (auto& [id, alarm] : alarms_) {
    scheduler_.cancel(alarm.event);
    schedule(id, scheduler_.now() + scheduler_.cycles_for_seconds(alarm.at - now()));
  }
}

void ScenarioRunner::apply(const std::vector<InputChange>& inputs,
                           const std::vector<UartSend>& sends) {
  const double t = now();
  for (const auto& input : inputs) {
    std::unique_ptr<Waveform> waveform = ParseWaveform(input.waveform);
    // A waveform counts from its own zero, so one set during the run is shifted: "ramp:1:3:1"
    // applied at 0.5 s begins its ramp then instead of being halfway through.
    if (t > 0) {
      waveform = std::make_unique<ShiftedWaveform>(std::move(waveform), t);
    }
    board_.set_input(input.ain, std::move(waveform));
  }
  for (const auto& send : sends) {
    board_.send_uart(send.uart, send.bytes);
  }
}

void ScenarioRunner::start() {
  if (started_) {
    return;
  }
  started_ = true;
  report_ << "scenario: " << (scenario_.name.empty() ? "(unnamed)" : scenario_.name) << ", "
          << scenario_.steps.size() << " steps\n";
  apply(scenario_.inputs, {});
  // The cycle is absolute, 0.5 s being cycle 8,000,000 at 16 MHz, which holds because start() runs
  // at time 0. Entries still pending after the verdict fire without effect.
  for (const TimedAction& action : scenario_.timeline) {
    // The scenario is not changed after start(): the action outlives its event.
    arm(action.at, scheduler_.cycles_for_seconds(action.at), [this, &action] {
      if (verdict_ == Verdict::Pending) {
        apply(action.inputs, action.sends);
      }
    });
  }
  begin_step();
}

// Empty until the pin's first change is reported. An unknown level equals neither high nor low, so
// wait_pin keeps waiting on it and hold_pin fails at once.
std::optional<bool> ScenarioRunner::level(PinName pin) const {
  const auto it = pins_.find({pin.port, pin.pin});
  if (it == pins_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Begins the step at step_. In the switch, `continue` follows a pass_step() that has advanced
// step_, while `break` leads to the timer below and leaves the decision to later events.
void ScenarioRunner::begin_step() {
  // Steps that act or are already decided at their start run straight through.
  while (verdict_ == Verdict::Pending && step_ < scenario_.steps.size()) {
    const Step& step = scenario_.steps[step_];
    readings_seen_ = 0;
    switch (step.kind) {
      case Step::Kind::Set:
        apply(step.inputs, {});
        pass_step("");
        continue;
      case Step::Kind::Send:
        apply({}, step.sends);
        pass_step("");
        continue;
      case Step::Kind::SetPin:
        board_.drive_pin(step.pin, step.drive, now());
        pass_step("");
        continue;
      case Step::Kind::Press:
        // Both edges are handed to the board now, so the next steps run while the button is still
        // down: pressed at 2 s for 0.1 s, the pin opens at 2.1 s.
        board_.drive_pin(step.pin, false, now());
        board_.drive_pin(step.pin, std::nullopt, now() + step.seconds);
        pass_step("");
        continue;
      case Step::Kind::WaitPin:
        if (level(step.pin) == step.high) {
          pass_step("already");
          continue;
        }
        break;
      case Step::Kind::HoldPin:
        if (level(step.pin) != step.high) {
          const auto l = level(step.pin);
          fail(ToString(step.pin) + " is " +
               (!l   ? "undriven"
                : *l ? "high"
                     : "low") +
               " when the hold starts");
          return;
        }
        break;
      default:
        break;
    }
    timer_ = arm(now() + step.seconds,
                 scheduler_.now() + scheduler_.cycles_for_seconds(step.seconds), [this] {
                   // Cleared first because alarm_due() has already erased this alarm, and
                   // timeout() may begin a step that stores its own timer here, which a later
                   // reset would lose.
                   timer_.reset();
                   timeout();
                 });
    return;
  }
  if (verdict_ == Verdict::Pending) {
    // Set before finish(), so that events or run_ended() arriving while the board stops no longer
    // change the result.
    verdict_ = Verdict::Pass;
    report_ << "scenario: PASS, " << scenario_.steps.size() << " steps at " << At(now()) << "\n";
    board_.finish();
  }
}

// Reports the current step and advances step_, but doesn't begin the next: callers outside the
// begin_step() loop must do that. The timer is cancelled first, or it would cut short the step
// that follows.
void ScenarioRunner::pass_step(const std::string& how) {
  cancel_timer();
  const Step& step = scenario_.steps[step_];
  report_ << "  ok   step " << step_ + 1 << " (line " << step.line << ") " << step.description;
  if (!how.empty()) {
    report_ << ": " << how;
  }
  report_ << " at " << At(now()) << "\n";
  ++step_;
}

void ScenarioRunner::fail(const std::string& why) {
  if (verdict_ != Verdict::Pending) {
    return;
  }
  cancel_timer();
  verdict_ = Verdict::Fail;
  if (step_ < scenario_.steps.size()) {
    const Step& step = scenario_.steps[step_];
    report_ << "  FAIL step " << step_ + 1 << " (line " << step.line << ") " << step.description
            << ": " << why << " at " << At(now()) << "\n";
  } else {
    report_ << "  FAIL " << why << " at " << At(now()) << "\n";
  }
  report_ << "scenario: FAIL at " << At(now()) << "\n";
  board_.finish();
}

void ScenarioRunner::run_ended(const std::string& why) {
  if (verdict_ == Verdict::Pending) {
    fail("the run ended before the scenario was decided (" + why + ")");
  }
}

void ScenarioRunner::timeout() {
  if (verdict_ != Verdict::Pending || step_ >= scenario_.steps.size()) {
    return;
  }
  const Step& step = scenario_.steps[step_];
  switch (step.kind) {
    // For these kinds the limit is the goal: nothing broke the condition in that time, so the step
    // holds.
    case Step::Kind::NeverLine:
    case Step::Kind::HoldPin:
    case Step::Kind::Wait:
      pass_step("");
      begin_step();
      return;
    case Step::Kind::WaitLine:
      fail("no matching line came");
      return;
    case Step::Kind::WaitPin:
      fail(ToString(step.pin) + " did not go " + (step.high ? "high" : "low"));
      return;
    case Step::Kind::Reading:
      fail("only " + std::to_string(readings_seen_) + " of " + std::to_string(step.count) +
           " readings came");
      return;
    case Step::Kind::WaitReading:
      fail("no reading in range came");
      return;
    // begin_step() passes these at once and arms no timer for them.
    case Step::Kind::Set:
    case Step::Kind::Send:
    case Step::Kind::SetPin:
    case Step::Kind::Press:
      return;
  }
}

void ScenarioRunner::pin_changed(char port, unsigned pin, bool high) {
  // Recorded before the checks, so that levels reported before start() or during other steps are
  // known when a pin step begins.
  pins_[{port, pin}] = high;
  if (verdict_ != Verdict::Pending || step_ >= scenario_.steps.size() || !started_) {
    return;
  }
  const Step& step = scenario_.steps[step_];
  if (step.pin.port != port || step.pin.pin != pin) {
    return;
  }
  if (step.kind == Step::Kind::WaitPin && high == step.high) {
    pass_step("");
    begin_step();
  } else if (step.kind == Step::Kind::HoldPin && high != step.high) {
    fail(ToString(step.pin) + " went " + (high ? "high" : "low"));
  }
}

void ScenarioRunner::uart_tx(unsigned uart, std::uint8_t byte) {
  if (uart >= lines_.size()) {
    return;
  }
  if (auto line = lines_[uart].push(byte)) {
    uart_line(uart, line->text);
  }
}

void ScenarioRunner::uart_line(unsigned uart, const std::string& text) {
  if (verdict_ != Verdict::Pending || !started_) {
    return;
  }
  // Forbidden patterns apply to UART 0 only and are tried before the step, so a line that a
  // wait_line also wants still fails the run.
  if (uart == 0) {
    for (const auto& [pattern_text, pattern] : scenario_.forbid) {
      if (pattern.found_in(text)) {
        std::string why = "forbidden line '";
        why += text;
        why += "' (matches '";
        why += pattern_text;
        why += "')";
        fail(why);
        return;
      }
    }
  }
  if (step_ >= scenario_.steps.size()) {
    return;
  }
  const Step& step = scenario_.steps[step_];
  if (step.uart != uart) {
    return;
  }
  switch (step.kind) {
    case Step::Kind::WaitLine:
      // A line decides one step at most: the step begun here has to wait for a later line.
      if (step.pattern.found_in(text)) {
        pass_step("'" + text + "'");
        begin_step();
      }
      return;
    case Step::Kind::NeverLine:
      if (step.pattern.found_in(text)) {
        fail("line '" + text + "' appeared");
      }
      return;
    case Step::Kind::Reading: {
      const auto reading = ParseReading(text);
      if (!reading) {
        return;
      }
      // With min 2601 and max 3299, 2601 counts but 2600 fails the step at once, even after
      // readings that were in range.
      if (*reading < step.min || *reading > step.max) {
        fail("reading " + text + " is out of range");
        return;
      }
      if (++readings_seen_ == step.count) {
        pass_step("last " + text);
        begin_step();
      }
      return;
    }
    case Step::Kind::WaitReading: {
      const auto reading = ParseReading(text);
      // Unlike Reading, a value out of range is passed over and the timer keeps running.
      if (reading && *reading >= step.min && *reading <= step.max) {
        pass_step(text);
        begin_step();
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace quorvel::sim
