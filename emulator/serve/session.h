// One emulated board run on its own thread at a chosen pace, with controls applied between run
// slices and the board's events published to the page as batches.
// Invariants: virtual time is the machine's alone (the wall clock only decides how far to let it
// run); controls are applied on the session thread at a slice boundary, in the order submitted;
// after a fault the machine is not run again until a reset; a reset builds a fresh machine and
// keeps the pace, the run/pause choice and the input.
#ifndef QUORVEL_EMULATOR_SERVE_SESSION_H
#define QUORVEL_EMULATOR_SERVE_SESSION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <variant>

#include "serve/batch.h"
#include "serve/control.h"
#include "serve/event_hub.h"
#include "serve/view_machine.h"

namespace quorvel::sim::serve {

// Decides how far virtual time may run at a wall-clock moment for a paced run.
class Pacer {
 public:
  // Longest lag behind the wall clock that is caught up; past it the pace restarts from now,
  // so a slow host runs steadily slower instead of in bursts.
  static constexpr double kMaxLagWallSeconds = 0.25;

  void restart(double wall, double virtual_now, Pace pace);
  // The virtual second the machine should reach at `wall`, given it is at `virtual_now`.
  double target(double wall, double virtual_now);
  // The wall second at which the target reaches `virtual_seconds` (+infinity for never).
  double wall_at(double virtual_seconds) const;
  Pace pace() const { return pace_; }

 private:
  Pace pace_;
  double wall0_ = 0;
  double virtual0_ = 0;
};

// Virtual seconds per wall second over the last second or so of running.
class RateMeter {
 public:
  void clear() { samples_.clear(); }
  void add(double wall, double virtual_now);
  double rate() const;

 private:
  std::deque<std::pair<double, double>> samples_;
};

struct SessionOptions {
  Pace pace{1.0};
  bool running = true;
  std::string input_setting = "0";
  std::chrono::milliseconds flush_period{50};
  BatchLimits batch;
};

class Session {
 public:
  // `input` must parse `options.input_setting`; the first machine is built by start().
  Session(MachineFactory factory, InputParser parser, EventHub& hub, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Builds the first machine and starts the thread; false with `error` if the input is bad.
  bool start(std::string& error);
  void stop();

  const InputParser& parser() const { return parser_; }
  // Queues a command for the session thread.
  void submit(Command command);
  // Returns once every command submitted before it has been applied and one more step of the
  // loop has finished.
  void sync();
  // The state as last published, as JSON.
  nlohmann::json state() const;

 private:
  using Barrier = std::shared_ptr<std::promise<void>>;
  using Item = std::variant<Command, Barrier>;

  void loop();
  void apply(Command& command);
  void reset_machine();
  // Runs slices for up to a step of wall time; true when it stopped because the machine
  // caught up with the pace (so the loop may sleep).
  bool run_step();
  void publish(bool restart);
  // Samples the input as applied, evenly over (last sample, until], for the chart.
  void sample_input(double until);
  nlohmann::json make_state() const;
  // "none", "sent", "reads" or "unread": what the firmware did with bytes sent to UART0.
  std::string uart0_input(double now) const;
  double wall() const;

  MachineFactory factory_;
  InputParser parser_;
  EventHub& hub_;
  SessionOptions options_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

  // Session thread only.
  std::unique_ptr<BatchBuilder> batch_;
  std::unique_ptr<ViewMachine> machine_;
  Pacer pacer_;
  RateMeter meter_;
  bool running_ = true;
  std::string input_setting_;
  AnalogSource input_;
  double input_since_ = 0;  // virtual second at which the input was applied
  Series input_samples_;    // since the last publish
  double input_sampled_to_ = -1;
  double chunk_ = 1e-5;        // virtual seconds per run_until call, adapted to the host's speed
  double uart0_sent_at_ = -1;  // virtual second of the first byte sent to UART0 since reset
  double last_flush_ = -1;
  unsigned generation_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::atomic<bool> waiting_ = false;  // queue_ has items: end the run step early
  bool stop_ = false;
  nlohmann::json state_;
  std::thread thread_;
};

}  // namespace quorvel::sim::serve

#endif
