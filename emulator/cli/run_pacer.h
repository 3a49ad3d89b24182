// Run control on the wall clock: pacing virtual time to a factor of real time, and Ctrl-C.
// SIGINT only sets a flag (async-signal-safe); the run looks at it between two slices of
// virtual time, that is at an instruction boundary, and then ends like any other run, with
// every output flushed and closed. Time spent sleeping for the pace or waiting for a client is
// counted apart, so that the summary's speed figures leave it out.
#ifndef QUORVEL_EMULATOR_CLI_RUN_PACER_H
#define QUORVEL_EMULATOR_CLI_RUN_PACER_H

#include <chrono>
#include <csignal>
#include <optional>

#include "core/machine.h"

namespace quorvel::sim {

// While one lives, SIGINT asks the run to stop instead of killing the process.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool interrupted();

 private:
  struct sigaction previous_ {};
};

class RunPacer {
 public:
  // Virtual time one slice covers before the pace and Ctrl-C are looked at.
  static constexpr double kSliceSeconds = 0.01;

  // `pace`: virtual seconds per wall second; 0 runs as fast as possible. The pacer starts
  // paused: the wall time until the first resume() is waiting (for a client, a debugger).
  explicit RunPacer(double pace) : pace_(pace), paused_since_(Clock::now()) {}

  // The core runs again from `virtual_seconds`: the pace counts from here.
  void resume(double virtual_seconds);
  // The core stands still (halted by a debugger): wall time from now on is waiting.
  void pause();
  // Between two slices: sleeps until the wall clock has caught up with `virtual_seconds`.
  // False when Ctrl-C asked the run to stop.
  bool between_slices(double virtual_seconds);
  // Waits on the wall clock until `ready()` (a client has attached); false on Ctrl-C.
  template <typename Ready>
  static bool wait_until(Ready ready) {
    while (!ready()) {
      if (InterruptGuard::interrupted()) {
        return false;
      }
      sleep_a_little(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Runs the machine to `end_seconds` of virtual time (infinity: no end) in slices. The stop
  // reason of the machine, or nullopt when Ctrl-C ended the run.
  std::optional<StopReason> run(Machine& machine, double end_seconds);

  double pace() const { return pace_; }
  // Wall seconds spent pacing or paused so far.
  double waited_seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  static void sleep_a_little(Clock::duration most);

  double pace_;
  std::optional<Clock::time_point> paused_since_;
  Clock::time_point wall_start_{};
  double virtual_start_ = 0;
  Clock::duration waited_{};
};

}  // namespace quorvel::sim

#endif
