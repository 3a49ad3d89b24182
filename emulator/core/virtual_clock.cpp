// Event queue and cycle/seconds conversion of the virtual clock. The heap's helpers are inline,
// so that scheduling and running an event (the work of every event) are one call each.
#include "core/virtual_clock.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace quorvel::sim {

VirtualClock::VirtualClock(std::uint32_t hz, std::uint64_t first_sequence)
    : next_sequence_(first_sequence) {
  segments_.push_back({0, 0.0, hz});
}

// Conversions near the present (nearly all of them) use the last segment in constant time;
// earlier times are found by binary search over the segments, which are ordered both by start
// cycle and by start seconds.
double VirtualClock::seconds_at(Cycles when) const {
  const Segment* segment = &segments_.back();
  if (when < segment->start) {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), when,
                                  [](Cycles c, const Segment& s) { return c < s.start; });
    segment = after == segments_.begin() ? &segments_.front() : &*std::prev(after);
  }
  const Cycles delta = when >= segment->start ? when - segment->start : 0;
  return segment->seconds + static_cast<double>(delta) / static_cast<double>(segment->hz);
}

Cycles VirtualClock::cycles_for_seconds(double seconds) const {
  // The negated test also catches NaN, which would pass a plain `seconds <= 0.0` check.
  if (!(seconds > 0.0)) {
    return 0;
  }
  // Rounds up so the wait is not cut short. The small subtraction absorbs floating-point error:
  // 0.07 s at 100 Hz multiplies to 7.000000000000001, which would otherwise become 8 cycles.
  const double cycles = std::ceil(seconds * static_cast<double>(frequency()) - 1e-9);
  // Converting a double beyond the integer's range is undefined, so huge values become kNever
  // first.
  return cycles >= 1.8e19 ? kNever : static_cast<Cycles>(cycles);
}

Cycles VirtualClock::cycle_at_seconds(double seconds) const {
  const Segment& last = segments_.back();
  if (seconds <= last.seconds) {
    // Inside an earlier segment: the last one that starts at or before `seconds`.
    auto after = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                                  [](double t, const Segment& s) { return t < s.seconds; });
    if (after == segments_.begin()) {
      return 0;
    }
    const Segment& it = *std::prev(after);
    return it.start + static_cast<Cycles>(
                          std::ceil((seconds - it.seconds) * static_cast<double>(it.hz) - 1e-6));
  }
  const double cycles = std::ceil((seconds - last.seconds) * static_cast<double>(last.hz) - 1e-6);
  return cycles >= 1.8e19 ? kNever : last.start + static_cast<Cycles>(cycles);
}

std::uint32_t VirtualClock::add_slot() {
  if (slots_.size() >= (1u << kSlotBits)) {
    throw std::length_error("virtual clock: too many pending events");
  }
  slots_.emplace_back();
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

inline Scheduler::EventId VirtualClock::insert(Cycles when, Call call) {
  std::uint32_t slot = 0;
  if (free_slots_.empty()) {
    slot = add_slot();
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
  }
  Slot& s = slots_[slot];
  if ((next_sequence_ & (kSequenceWrap - 1)) == 0) {
    ++next_sequence_;  // sequence 0 would give ids below 2^24: holders keep 0 for "no event"
  }
  s.id = next_sequence_++ << kSlotBits | slot;
  s.call = call;
  const auto index = static_cast<std::uint32_t>(heap_.size());
  heap_.push_back(HeapEntry{when, s.id});
  s.heap_index = index;
  sift_up(index);
  if (watched_deadline_ != nullptr && when < *watched_deadline_) {
    *watched_deadline_ = when;
  }
  return s.id;
}

Scheduler::EventId VirtualClock::schedule_call(Cycles when, Call call) {
  if (call.function == nullptr) {
    throw std::invalid_argument("virtual clock: an event needs a function");
  }
  return insert(when, call);
}

Scheduler::EventId VirtualClock::schedule_at(Cycles when, Callback callback) {
  const EventId id = insert(when, Call{});
  const auto slot = static_cast<std::uint32_t>(id & kSlotMask);
  if (callbacks_.size() <= slot) {
    callbacks_.resize(slots_.size());
  }
  callbacks_[slot] = std::move(callback);
  return id;
}

void VirtualClock::cancel(EventId id) {
  const auto slot = static_cast<std::uint32_t>(id & kSlotMask);
  if (slot < slots_.size() && slots_[slot].heap_index != kNotQueued && slots_[slot].id == id) {
    remove(slot);
    if (slots_[slot].call.function == nullptr) {
      callbacks_[slot] = nullptr;  // what it captured goes now, as it would have had it run
    }
  }
}

inline void VirtualClock::sift_up(std::uint32_t index) {
  const HeapEntry entry = heap_[index];
  while (index > 0) {
    const std::uint32_t parent = (index - 1) / 2;
    if (!earlier(entry, heap_[parent])) {
      break;
    }
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, entry);
}

inline void VirtualClock::sift_down(std::uint32_t index) {
  const HeapEntry entry = heap_[index];
  const auto size = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    const std::uint32_t left = 2 * index + 1;
    if (left >= size) {
      break;
    }
    std::uint32_t child = left;
    if (left + 1 < size && earlier(heap_[left + 1], heap_[left])) {
      child = left + 1;
    }
    if (!earlier(heap_[child], entry)) {
      break;
    }
    place(index, heap_[child]);
    index = child;
  }
  place(index, entry);
}

void VirtualClock::remove(std::uint32_t slot) {
  Slot& s = slots_[slot];
  const std::uint32_t index = s.heap_index;
  const HeapEntry last = heap_.back();
  heap_.pop_back();
  if (last.slot() != slot) {
    place(index, last);
    if (index > 0 && earlier(last, heap_[(index - 1) / 2])) {
      sift_up(index);
    } else {
      sift_down(index);
    }
  }
  s.heap_index = kNotQueued;
  free_slots_.push_back(slot);
}

inline void VirtualClock::remove_front() {
  const std::uint32_t slot = heap_.front().slot();
  const HeapEntry last = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) {
    place(0, last);
    sift_down(0);
  }
  slots_[slot].heap_index = kNotQueued;
  free_slots_.push_back(slot);
}

unsigned VirtualClock::run_due(Cycles limit) {
  unsigned count = 0;
  const Cycles reached = now_;
  while (!heap_.empty() && heap_.front().when <= limit) {
    // Taken out before it runs: the callback may schedule or cancel other events, and may reuse
    // this very slot.
    const std::uint32_t slot = heap_.front().slot();
    const Cycles when = heap_.front().when;
    const Call call = slots_[slot].call;
    remove_front();
    now_ = when > reached ? when : reached;
    if (call.function != nullptr) {
      call();
    } else {
      const Callback callback = std::exchange(callbacks_[slot], nullptr);
      callback();
    }
    ++count;
  }
  now_ = reached > now_ ? reached : now_;
  return count;
}

void VirtualClock::set_frequency(std::uint32_t hz) {
  if (hz == 0 || hz == frequency()) {
    return;
  }
  // Taken at the old rate, before any segment changes, so seconds stay continuous. Going from 1000
  // to 2000 Hz at cycle 500 starts a segment at 0.5 s, and cycle 1500 is then 1.0 s.
  const double at = seconds_at(now_);
  // A second change in the same cycle rewrites the segment, so no two share a start.
  if (segments_.back().start == now_) {
    ++frequency_edits_;
    segments_.back().hz = hz;
    segments_.back().seconds = at;
  } else {
    segments_.push_back({now_, at, hz});
  }
}

}  // namespace quorvel::sim
