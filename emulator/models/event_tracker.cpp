// Bookkeeping of one model's pending Scheduler events (see event_tracker.h).
#include "models/event_tracker.h"

#include <algorithm>
#include <utility>

namespace quorvel::sim {

// Turns each request into a scheduler event that carries just this tracker's address and a handle,
// and keeps what to run in pending_. When the event comes due, fire() looks the handle up, drops
// the entry and runs it. Cancelling removes both the scheduler event and the list entry, so the
// two stay in step, and destruction does the same for whatever is left.
EventTracker::~EventTracker() { cancel_all(); }

void EventTracker::cancel_all() {
  for (const Pending& event : pending_) {
    scheduler_.cancel(event.id);
  }
  pending_.clear();
  callbacks_.clear();
}

std::vector<EventTracker::Pending>::const_iterator EventTracker::find(Handle handle) const {
  return std::find_if(pending_.begin(), pending_.end(),
                      [handle](const Pending& event) { return event.handle == handle; });
}

EventTracker::Handle EventTracker::at(Cycles when, std::function<void()> callback) {
  const Handle handle = at_call(when, nullptr, nullptr);
  callbacks_.push_back(StoredCallback{handle, std::move(callback)});
  return handle;
}

EventTracker::Handle EventTracker::at_call(Cycles when, PlainFunction function, void* model) {
  const Handle handle = next_++;
  const Scheduler::EventId id =
      scheduler_.schedule_call(when, Scheduler::Call{&Fire, this, handle});
  pending_.push_back(Pending{handle, id, function, model});
  return handle;
}

// The order of the lists does not matter: the last entry takes the place of the one that goes.
void EventTracker::forget(std::vector<Pending>::const_iterator found) {
  const auto index = static_cast<std::size_t>(found - pending_.begin());
  pending_[index] = pending_.back();
  pending_.pop_back();
}

std::function<void()> EventTracker::take_callback(Handle handle) {
  auto found = std::find_if(callbacks_.begin(), callbacks_.end(),
                            [handle](const StoredCallback& c) { return c.handle == handle; });
  std::function<void()> callback = std::move(found->callback);
  if (found + 1 != callbacks_.end()) {
    *found = std::move(callbacks_.back());
  }
  callbacks_.pop_back();
  return callback;
}

// The event is forgotten before it runs: it may schedule or cancel others.
void EventTracker::fire(Handle handle) {
  const auto found = find(handle);
  if (found == pending_.end()) {
    return;
  }
  const Pending event = *found;
  forget(found);
  if (event.function != nullptr) {
    event.function(event.model);
    return;
  }
  const std::function<void()> callback = take_callback(handle);
  callback();
}

void EventTracker::cancel(Handle handle) {
  const auto found = find(handle);
  if (found != pending_.end()) {
    scheduler_.cancel(found->id);
    if (found->function == nullptr) {
      take_callback(handle);  // what it captured goes now, as it would have had it run
    }
    forget(found);
  }
}

void EventTracker::cancel(std::optional<Handle>& slot) {
  if (slot) {
    cancel(*slot);
    slot.reset();
  }
}

}  // namespace quorvel::sim
