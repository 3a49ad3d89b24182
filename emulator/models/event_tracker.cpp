// Bookkeeping of one model's pending Scheduler events (see event_tracker.h).
#include "models/event_tracker.h"

#include <utility>

namespace quorvel::sim {

EventTracker::~EventTracker() { cancel_all(); }

void EventTracker::cancel_all() {
  for (const auto& [handle, id] : ids_) {
    scheduler_.cancel(id);
  }
  ids_.clear();
}

EventTracker::Handle EventTracker::at(Cycles when, std::function<void()> callback) {
  const Handle handle = next_++;
  const Scheduler::EventId id =
      scheduler_.schedule_at(when, [this, handle, callback = std::move(callback)] {
        ids_.erase(handle);
        callback();
      });
  ids_.emplace(handle, id);
  return handle;
}

void EventTracker::cancel(Handle handle) {
  auto it = ids_.find(handle);
  if (it != ids_.end()) {
    scheduler_.cancel(it->second);
    ids_.erase(it);
  }
}

void EventTracker::cancel(std::optional<Handle>& slot) {
  if (slot) {
    cancel(*slot);
    slot.reset();
  }
}

}  // namespace quorvel::sim
