// Pacing and Ctrl-C (see run_pacer.h).
#include "cli/run_pacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorvel::sim {
namespace {

// Handler and guards share this one process-wide flag; volatile sig_atomic_t is the type a signal
// handler may write portably.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handler goes in: a Ctrl-C from an earlier guard must not stop this run, and
  // a new one must not be wiped.
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and looks at the flag
  sigaction(SIGINT, &action, &previous_);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptGuard::interrupted() { return g_interrupted != 0; }

void RunPacer::resume(double virtual_seconds) {
  // One clock reading ends the pause and starts the pace, so no wall time slips between them.
  const auto now = Clock::now();
  if (paused_since_) {
    waited_ += now - *paused_since_;
    paused_since_.reset();
  }
  wall_start_ = now;
  virtual_start_ = virtual_seconds;
}

void RunPacer::pause() {
  // A repeated pause keeps the first start; overwriting it would lose waiting time.
  if (!paused_since_) {
    paused_since_ = Clock::now();
  }
}

double RunPacer::waited_seconds() const {
  auto waited = waited_;
  if (paused_since_) {
    waited += Clock::now() - *paused_since_;
  }
  return std::chrono::duration<double>(waited).count();
}

void RunPacer::sleep_a_little(Clock::duration most) {
  // The cap bounds each sleep, so a long wait still looks at the Ctrl-C flag about every 20 ms.
  std::this_thread::sleep_for(std::min<Clock::duration>(most, std::chrono::milliseconds(20)));
}

bool RunPacer::between_slices(double virtual_seconds) {
  if (pace_ > 0) {
    // Counted from the last resume, so oversleeping does not add up: at pace 2, resumed at virtual
    // 1.0 s, virtual 1.5 s is due 0.25 s later.
    const auto due = wall_start_ +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>((virtual_seconds - virtual_start_) / pace_));
    const auto from = Clock::now();
    while (!InterruptGuard::interrupted()) {
      const auto now = Clock::now();
      if (now >= due) {
        break;
      }
      sleep_a_little(due - now);
    }
    waited_ += Clock::now() - from;
  }
  return !InterruptGuard::interrupted();
}

std::optional<StopReason> RunPacer::run(Machine& machine, double end_seconds) {
  resume(machine.seconds());
  std::optional<StopReason> stop;
  for (;;) {
    if (!between_slices(machine.seconds())) {
      break;
    }
    const double next = std::min(end_seconds, machine.seconds() + kSliceSeconds);
    const StopReason reason = machine.run_until_seconds(next);
    // TimeLimit may mean just the end of a slice; it ends the run only once the cycle count
    // reaches a finite end.
    if (reason != StopReason::TimeLimit ||
        (!std::isinf(end_seconds) &&
         machine.cycles() >= machine.clock().cycle_at_seconds(end_seconds))) {
      stop = reason;
      break;
    }
  }
  pause();
  return stop;
}

}  // namespace quorvel::sim
