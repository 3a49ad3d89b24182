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
}

std::vector<EventTracker::Pending>::const_iterator EventTracker::find(Handle handle) const {
  return std::find_if(pending_.begin(), pending_.end(),
                      [handle](const Pending& event) { return event.handle == handle; });
}

EventTracker::Handle EventTracker::add(Cycles when, PlainFunction function, void* model,
                                       std::function<void()> callback) {
  // Handles count up and are not reused, so a stale one finds no entry instead of hitting a later
  // event.
  const Handle handle = next_++;
  const Scheduler::EventId id =
      scheduler_.schedule_call(when, Scheduler::Call{&Fire, this, handle});
  pending_.push_back(Pending{handle, id, function, model, std::move(callback)});
  return handle;
}

EventTracker::Handle EventTracker::at(Cycles when, std::function<void()> callback) {
  return add(when, nullptr, nullptr, std::move(callback));
}

EventTracker::Handle EventTracker::at_call(Cycles when, PlainFunction function, void* model) {
  return add(when, function, model, nullptr);
}

// The order of the list does not matter: the last entry takes the place of the one that goes.
void EventTracker::forget(std::vector<Pending>::const_iterator found) {
  const auto index = static_cast<std::size_t>(found - pending_.begin());
  // Skips moving the last entry onto itself. With three entries, forgetting index 0 moves entry 2
  // there and pops the tail.
  if (index + 1 != pending_.size()) {
    pending_[index] = std::move(pending_.back());
  }
  pending_.pop_back();
}

// The event is forgotten before it runs: it may schedule or cancel others.
void EventTracker::fire(Handle handle) {
  const auto found = find(handle);
  if (found == pending_.end()) {
    return;
  }
  const PlainFunction function = found->function;
  void* const model = found->model;
  if (function != nullptr) {
    forget(found);
    function(model);
    return;
  }
  // Moved to a local first, because forget() overwrites or destroys the entry while the callback
  // still has to run. The iterator is const, so the entry is reached by index.
  const std::function<void()> callback =
      std::move(pending_[static_cast<std::size_t>(found - pending_.begin())].callback);
  forget(found);
  callback();
}

void EventTracker::cancel(Handle handle) {
  const auto found = find(handle);
  if (found != pending_.end()) {
    scheduler_.cancel(found->id);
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
