// A Scheduler for tests: a sorted event queue on a fixed clock that the test advances by hand.
// Events at the same cycle fire in the order they were scheduled; a cancelled event never fires.
#ifndef QUORVEL_EMULATOR_ENDPOINTS_TESTS_MANUAL_SCHEDULER_H
#define QUORVEL_EMULATOR_ENDPOINTS_TESTS_MANUAL_SCHEDULER_H

#include <cmath>
#include <map>
#include <utility>

#include "seams/board_interfaces.h"

namespace quorvel::sim::testing {

class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(double hz = 40e6) : hz_(hz) {}

  Cycles now() const override { return now_; }
  double seconds_at(Cycles when) const override { return static_cast<double>(when) / hz_; }
  Cycles cycles_for_seconds(double seconds) const override {
    return static_cast<Cycles>(std::ceil(seconds * hz_ - 1e-9));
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

  // Fires every event up to and including `until`, then leaves the clock there.
  void run_until(Cycles until) {
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = std::max(now_, until);
  }
  void run_for_seconds(double seconds) { run_until(now_ + cycles_for_seconds(seconds)); }
  std::size_t pending() const { return queue_.size(); }

 private:
  double hz_;
  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<std::pair<Cycles, EventId>, Callback> queue_;
};

}  // namespace quorvel::sim::testing

#endif
