// Bookkeeping of one model's pending Scheduler events (see event_tracker.h).
#include "models/event_tracker.h"

#include <algorithm>
#include <utility>

namespace quorvel::sim {

EventTracker::~EventTracker() { cancel_all(); }

void EventTracker::cancel_all() {
  for (const Pending& event : pending_) {
    scheduler_.cancel(event.id);
  }
  pending_.clear();
}

std::vector<EventTracker::Pending>::const_iterator EventTracker::find(Handle handle) const {
  return std::find_if(pending_.begin(), pending_.end(),
                      [handle](const Pending& event) { return event.handle == handle; });
}

EventTracker::Handle EventTracker::at(Cycles when, std::function<void()> callback) {
  const Handle handle = next_++;
  const Scheduler::EventId id = scheduler_.schedule_at(when, [this, handle] { fire(handle); });
  pending_.push_back(Pending{handle, id, std::move(callback)});
  return handle;
}

// The event is forgotten before its callback runs, which may schedule or cancel others.
void EventTracker::fire(Handle handle) {
  const auto found = find(handle);
  if (found == pending_.end()) {
    return;
  }
  std::function<void()> callback =
      std::move(pending_[static_cast<std::size_t>(found - pending_.begin())].callback);
  pending_.erase(found);
  callback();
}

void EventTracker::cancel(Handle handle) {
  const auto found = find(handle);
  if (found != pending_.end()) {
    scheduler_.cancel(found->id);
    pending_.erase(found);
  }
}

void EventTracker::cancel(std::optional<Handle>& slot) {
  if (slot) {
    cancel(*slot);
    slot.reset();
  }
}

}  // namespace quorvel::sim
