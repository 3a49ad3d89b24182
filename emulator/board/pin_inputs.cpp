// Pin levels from outside on virtual time (see pin_inputs.h). One clock event is armed, for
// the earliest pending change.
#include "board/pin_inputs.h"

namespace quorvel::sim {

namespace {
// Far below one cycle at any clock: absorbs the rounding of seconds to cycles and back.
constexpr double kTolerance = 1e-9;
}  // namespace

PinInputs::PinInputs(Scheduler& clock, Driver driver) : clock_(clock), driver_(std::move(driver)) {}

PinInputs::~PinInputs() {
  if (event_) {
    clock_.cancel(*event_);
  }
}

double PinInputs::now() const { return clock_.seconds_at(clock_.now()); }

void PinInputs::schedule(char port, unsigned pin, PinDrive level, double seconds) {
  pending_.emplace(Key{seconds, next_order_++}, Change{port, pin, level});
  if (seconds <= now() + kTolerance) {
    due();
    return;
  }
  arm();
}

void PinInputs::clock_changed() {
  if (event_) {
    arm();
  }
}

void PinInputs::arm() {
  if (event_) {
    clock_.cancel(*event_);
    event_.reset();
  }
  if (pending_.empty()) {
    return;
  }
  const double left = pending_.begin()->first.first - now();
  const Cycles wait = left > 0 ? clock_.cycles_for_seconds(left) : 0;
  event_ = clock_.schedule_at(clock_.now() + wait, [this] {
    event_.reset();
    due();
  });
}

void PinInputs::due() {
  const double present = now();
  while (!pending_.empty() && pending_.begin()->first.first <= present + kTolerance) {
    const Change change = pending_.begin()->second;
    pending_.erase(pending_.begin());
    driver_(change.port, change.pin, change.level);
  }
  arm();
}

}  // namespace quorvel::sim
