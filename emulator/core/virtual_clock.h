// The board's virtual clock: time in system-clock cycles since reset, a queue of events on it,
// and the conversion to seconds across every change of the clock frequency.
// Invariants: events run in (time, scheduling order); now() never goes backwards; a cancelled
// event never runs. The queue is an indexed binary heap over reusable slots, so that the next
// due time is always at hand and a cancel removes its event at once (no dead entries). A slot
// holds a plain Call; a std::function callback waits in a side table beside it, so that the
// frequent plain events never construct, move or destroy one.
#ifndef QUORVEL_EMULATOR_CORE_VIRTUAL_CLOCK_H
#define QUORVEL_EMULATOR_CORE_VIRTUAL_CLOCK_H

#include <cstdint>
#include <limits>
#include <vector>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();

class VirtualClock final : public Scheduler {
 public:
  // Event ids hold their scheduling number modulo this: it wraps after 2^40 events (days at
  // the fastest event rates), and same-time order is decided on the difference of numbers, so
  // the wrap changes nothing while no event stays pending across 2^39 others.
  static constexpr std::uint64_t kSequenceWrap = std::uint64_t{1} << 40;

  // `first_sequence`: the scheduling number of the first event (tests start near the wrap).
  explicit VirtualClock(std::uint32_t hz, std::uint64_t first_sequence = 1);

  Cycles now() const override { return now_; }
  double seconds_at(Cycles when) const override;
  Cycles cycles_for_seconds(double seconds) const override;
  // The first cycle at or after `seconds` of virtual time, at the frequency now in force.
  Cycles cycle_at_seconds(double seconds) const;
  EventId schedule_at(Cycles when, Callback callback) override;
  EventId schedule_call(Cycles when, Call call) override;
  void cancel(EventId id) override;

  // The core moves time forward; never backwards (a smaller value is ignored).
  void advance_to(Cycles when) {
    if (when > now_) {
      now_ = when;
    }
  }
  // Due time of the earliest pending event, or kNever.
  Cycles next_event_time() const { return heap_.empty() ? kNever : heap_.front().when; }
  // Runs every event due at or before `limit`, in order. Each sees now() = max(its time, the
  // time already reached), so that time stays monotonic. Returns the number run.
  unsigned run_due(Cycles limit);
  std::size_t pending_events() const { return heap_.size(); }

  // While set, every schedule_at lowers *deadline to the new event's time when it is earlier:
  // the core's "look at the clock again by then", kept right whoever schedules (a device
  // model, an observer, a test's memory hook).
  void watch_schedules(Cycles* deadline) { watched_deadline_ = deadline; }

  // Records a change of the system clock frequency at the current time.
  void set_frequency(std::uint32_t hz);
  std::uint32_t frequency() const { return segments_.back().hz; }
  // Changes whenever the frequency does (for callers that cache conversions).
  std::size_t frequency_changes() const { return segments_.size() + frequency_edits_; }

 private:
  struct Segment {
    Cycles start;
    double seconds;  // virtual seconds at `start`
    std::uint32_t hz;
  };
  // EventId = sequence << kSlotBits | slot, the sequence modulo kSequenceWrap (the shift drops
  // the rest). The sequence numbers events in the order they were scheduled, so that ids order
  // events due at the same cycle; a slot is reused once its event has run or been cancelled,
  // and the sequence tells the uses apart.
  static constexpr unsigned kSlotBits = 24;
  static_assert(kSequenceWrap == std::uint64_t{1} << (64 - kSlotBits));
  static constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
  static constexpr std::uint32_t kNotQueued = std::numeric_limits<std::uint32_t>::max();
  // One scheduled event. An empty `call` means the event is the std::function in
  // callbacks_[slot].
  struct Slot {
    EventId id = 0;
    std::uint32_t heap_index = kNotQueued;
    Call call;
  };

  // A queued event as the heap orders it: its keys sit in the heap itself, so that sifting
  // compares without a look into the slots.
  struct HeapEntry {
    Cycles when;
    EventId id;
    std::uint32_t slot() const { return static_cast<std::uint32_t>(id & kSlotMask); }
  };
  // Same time: the one scheduled first, by the difference of the ids (serial-number order), so
  // that the wrap of the sequence does not reorder them.
  static bool earlier(const HeapEntry& x, const HeapEntry& y) {
    return x.when != y.when ? x.when < y.when : static_cast<std::int64_t>(x.id - y.id) < 0;
  }
  void place(std::uint32_t index, const HeapEntry& entry) {
    heap_[index] = entry;
    slots_[entry.slot()].heap_index = index;
  }
  void sift_up(std::uint32_t index);
  void sift_down(std::uint32_t index);
  // A slot never used before, for when none is free.
  std::uint32_t add_slot();
  // Queues an event in a free slot; returns its id.
  EventId insert(Cycles when, Call call);
  // Takes the slot out of the heap and frees it (its stored callback, if any, stays).
  void remove(std::uint32_t slot);
  // remove() of the earliest event, which needs no look upwards.
  void remove_front();

  Cycles now_ = 0;
  std::uint64_t next_sequence_;
  std::vector<Slot> slots_;
  std::vector<Callback> callbacks_;  // by slot, for events scheduled as a std::function
  std::vector<std::uint32_t> free_slots_;
  std::vector<HeapEntry> heap_;  // earliest first
  std::vector<Segment> segments_;
  std::size_t frequency_edits_ = 0;
  Cycles* watched_deadline_ = nullptr;
};

}  // namespace quorvel::sim

#endif
