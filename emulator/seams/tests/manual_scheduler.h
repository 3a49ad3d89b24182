// The one Scheduler of the unit tests: a sorted event queue on a fixed clock that the test
// advances by hand, with the rules of the board's VirtualClock (seconds to cycles rounded up
// with the same tolerance; an event scheduled in the past runs at the current time; seconds
// run on across a change of frequency).
// Events at the same cycle fire in the order they were scheduled; a cancelled event never fires.
#ifndef QUORVEL_EMULATOR_SEAMS_TESTS_MANUAL_SCHEDULER_H
#define QUORVEL_EMULATOR_SEAMS_TESTS_MANUAL_SCHEDULER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "seams/board_interfaces.h"

namespace quorvel::sim::testing {

class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(std::uint32_t hz = 40'000'000) : hz_(hz) {}

  Cycles now() const override { return now_; }
  double seconds_at(Cycles when) const override {
    // Cycles before the last frequency change are not asked for by the tests.
    const Cycles since = when >= hz_since_ ? when - hz_since_ : 0;
    return seconds_at_hz_since_ + static_cast<double>(since) / static_cast<double>(hz_);
  }
  Cycles cycles_for_seconds(double seconds) const override {
    if (!(seconds > 0.0)) {
      return 0;
    }
    return static_cast<Cycles>(std::ceil(seconds * static_cast<double>(hz_) - 1e-9));
  }
  EventId schedule_at(Cycles when, Callback callback) override {
    const EventId id = next_id_++;
    queue_.emplace(std::make_pair(std::max(when, now_), id), std::move(callback));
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

  // Changes the clock frequency from now on; virtual seconds go on from where they are.
  void set_hz(std::uint32_t hz) {
    seconds_at_hz_since_ = seconds_at(now_);
    hz_since_ = now_;
    hz_ = hz;
  }
  // Fires every event up to and including `until`, in time order, then leaves the clock there.
  void advance_to(Cycles until) {
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = std::max(now_, until);
  }
  void advance(Cycles cycles) { advance_to(now_ + cycles); }
  void advance_seconds(double seconds) { advance_to(now_ + cycles_for_seconds(seconds)); }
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
  Cycles hz_since_ = 0;  // the cycle of the last frequency change
  double seconds_at_hz_since_ = 0;
  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<std::pair<Cycles, EventId>, Callback> queue_;
};

}  // namespace quorvel::sim::testing

#endif
