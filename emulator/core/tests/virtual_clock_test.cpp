// The virtual clock: event order, cancellation, monotonic time and seconds across a change of
// the clock frequency, plain calls beside std::function callbacks, and the queue against a plain
// reference under a long mixed load.
#include "core/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel::sim {
namespace {

// The tags give the expected running order, not the scheduling order: the event for 200 is
// scheduled first yet tagged 3, so a queue that ran events as they were added would fail. The two
// at 100 tie on time and must keep the order in which they were scheduled.
TEST(VirtualClock, RunsEventsInTimeThenSchedulingOrder) {
  VirtualClock clock(16'000'000);
  std::vector<int> order;
  clock.schedule_at(200, [&] { order.push_back(3); });
  clock.schedule_at(100, [&] { order.push_back(1); });
  clock.schedule_at(100, [&] { order.push_back(2); });
  EXPECT_EQ(clock.next_event_time(), 100u);
  // The limit of 150 takes both events at 100 and leaves the one at 200 queued.
  EXPECT_EQ(clock.run_due(150), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  clock.run_due(1000);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.next_event_time(), kNever);
}

TEST(VirtualClock, CancelledEventNeverRuns) {
  VirtualClock clock(16'000'000);
  bool ran = false;
  const auto id = clock.schedule_at(10, [&] { ran = true; });
  clock.cancel(id);
  // The return value counts events that ran, so a cancelled one adds nothing to it.
  EXPECT_EQ(clock.run_due(100), 0u);
  EXPECT_FALSE(ran);
}

TEST(VirtualClock, LateEventSeesMonotonicTimeAndCanChain) {
  VirtualClock clock(16'000'000);
  clock.advance_to(500);
  std::vector<Cycles> seen;
  // An event scheduled for 400 when the clock is already at 500 still runs, but it sees 500, since
  // time may not step back. The event it chains at 510 is within the limit of 600, so the same
  // run_due call runs it, with now() at 510 rather than at the limit.
  clock.schedule_at(400, [&] {
    seen.push_back(clock.now());
    clock.schedule_at(clock.now() + 10, [&] { seen.push_back(clock.now()); });
  });
  clock.run_due(600);
  EXPECT_EQ(seen, (std::vector<Cycles>{500, 510}));
}

TEST(VirtualClock, SecondsFollowFrequencyChanges) {
  VirtualClock clock(16'000'000);
  clock.advance_to(16'000'000);  // 1 s at 16 MHz
  clock.set_frequency(40'000'000);
  EXPECT_DOUBLE_EQ(clock.seconds_at(16'000'000), 1.0);
  EXPECT_DOUBLE_EQ(clock.seconds_at(16'000'000 + 40'000'000), 2.0);
  // Cycle 8,000,000 lies before the change, so it converts at the old 16 MHz: 0.5 s, not the 0.2 s
  // that 40 MHz would give.
  EXPECT_DOUBLE_EQ(clock.seconds_at(8'000'000), 0.5);
  // Durations convert at the frequency in force now: 75 us at 40 MHz is 3000 cycles. Neither 75e-6
  // nor 0.6 is exact in binary, yet the counts must not come out one too low.
  EXPECT_EQ(clock.cycles_for_seconds(75e-6), 3000u);
  EXPECT_EQ(clock.cycles_for_seconds(0.6), 24'000'000u);
}

// Conversions into any earlier segment after many changes: each segment lasts 1 ms, the
// frequency alternating between 1 MHz and 2 MHz (1000 and 2000 cycles a segment).
TEST(VirtualClock, ConvertsInsideEveryEarlierSegmentAfterManyChanges) {
  constexpr unsigned kSegments = 1000;
  VirtualClock clock(1'000'000);
  Cycles start = 0;
  std::vector<Cycles> starts;
  for (unsigned i = 0; i < kSegments; ++i) {
    starts.push_back(start);
    start += i % 2 == 0 ? 1000u : 2000u;
    clock.advance_to(start);
    // Sets the frequency of the next segment, so even segments run at 1 MHz and odd ones at 2 MHz.
    clock.set_frequency(i % 2 == 0 ? 2'000'000 : 1'000'000);
  }
  // The initial frequency counts as an entry too, hence one more than the calls made in the loop.
  EXPECT_EQ(clock.frequency_changes(), kSegments + 1);
  struct Case {
    unsigned segment;
    Cycles into;  // cycles into that segment
  };
  // The cases sit at and near segment edges. Segment 499 starts at cycle 748,000, so {499, 1999}
  // is cycle 749,999 at 0.4999995 s, and {500, 0} is the very next cycle at 0.5 s, in a segment of
  // the other frequency.
  for (const Case c : {Case{0, 0}, Case{0, 999}, Case{1, 1}, Case{2, 500}, Case{499, 1999},
                       Case{500, 0}, Case{998, 10}, Case{999, 1999}}) {
    const Cycles hz = c.segment % 2 == 0 ? 1'000'000 : 2'000'000;
    const double seconds = c.segment * 1e-3 + static_cast<double>(c.into) / static_cast<double>(hz);
    const Cycles cycle = starts[c.segment] + c.into;
    EXPECT_NEAR(clock.seconds_at(cycle), seconds, 1e-12) << c.segment << "+" << c.into;
    EXPECT_EQ(clock.cycle_at_seconds(seconds), cycle) << c.segment << "+" << c.into;
  }
  EXPECT_NEAR(clock.seconds_at(start + 1000), 1.001, 1e-12);  // the segment in force now (1 MHz)
  EXPECT_EQ(clock.cycle_at_seconds(1.001), start + 1000);
}

TEST(VirtualClock, StaleIdDoesNotCancelTheEventThatReusesItsSlot) {
  VirtualClock clock(16'000'000);
  std::vector<int> ran;
  const auto first = clock.schedule_at(10, [&] { ran.push_back(1); });
  clock.run_due(10);
  const auto second = clock.schedule_at(20, [&] { ran.push_back(2); });  // the freed slot
  // The ids must differ even when the slot is the same; otherwise the cancel of the first id below
  // would remove the second event.
  EXPECT_NE(first, second);
  clock.cancel(first);  // already ran: ignored
  clock.cancel(0);      // "no event": ignored
  clock.run_due(100);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(VirtualClock, CallbackMayCancelAndScheduleOthers) {
  VirtualClock clock(16'000'000);
  std::vector<int> ran;
  Scheduler::EventId doomed = 0;
  clock.schedule_at(10, [&] {
    ran.push_back(1);
    // The lambda holds doomed by reference, so it reads the id assigned further down, before
    // run_due starts. The cancel reaches an event that is due within the run already in progress.
    clock.cancel(doomed);
    clock.schedule_at(15, [&] { ran.push_back(3); });
  });
  doomed = clock.schedule_at(12, [&] { ran.push_back(2); });
  clock.schedule_at(20, [&] { ran.push_back(4); });
  EXPECT_EQ(clock.run_due(100), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(clock.pending_events(), 0u);
}

TEST(VirtualClock, WatchedDeadlineDropsToEarlierEvents) {
  VirtualClock clock(16'000'000);
  Cycles deadline = 1000;
  clock.watch_schedules(&deadline);
  clock.schedule_at(2000, [] {});
  // A later event leaves the watched value alone: it is only ever lowered, as 700 does next.
  EXPECT_EQ(deadline, 1000u);
  clock.schedule_at(700, [] {});
  EXPECT_EQ(deadline, 700u);
  // After the watch is removed, even an event at 5 must not write to the variable.
  clock.watch_schedules(nullptr);
  clock.schedule_at(5, [] {});
  EXPECT_EQ(deadline, 700u);
}

// A plain call that appends its argument to the vector it names.
void AppendTag(void* ran, std::uint64_t tag) {
  // The cast is unchecked: the pointer must name a std::vector<int> that is still alive when the
  // event runs.
  static_cast<std::vector<int>*>(ran)->push_back(static_cast<int>(tag));
}

TEST(VirtualClock, PlainCallsAndCallbacksShareOneOrder) {
  VirtualClock clock(16'000'000);
  std::vector<int> ran;
  clock.schedule_call(100, {&AppendTag, &ran, 2});
  clock.schedule_at(100, [&] { ran.push_back(3); });
  clock.schedule_call(50, {&AppendTag, &ran, 1});
  const auto cancelled = clock.schedule_call(100, {&AppendTag, &ran, 99});
  clock.schedule_call(100, {&AppendTag, &ran, 4});
  clock.cancel(cancelled);
  // Five events were scheduled and one cancelled; the cancelled one leaves the count at once.
  EXPECT_EQ(clock.pending_events(), 4u);
  EXPECT_EQ(clock.run_due(100), 4u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// An event's slot is free while it runs: what it schedules may take that slot, of either kind.
TEST(VirtualClock, EventMayRescheduleIntoItsOwnSlot) {
  VirtualClock clock(16'000'000);
  std::vector<int> ran;
  clock.schedule_at(10, [&] {
    ran.push_back(1);
    // An event scheduled for the current time from inside a callback still runs in the same
    // run_due call.
    clock.schedule_at(clock.now(), [&] {
      ran.push_back(2);
      clock.schedule_call(clock.now() + 5, {&AppendTag, &ran, 3});
    });
  });
  EXPECT_EQ(clock.run_due(100), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.pending_events(), 0u);
}

TEST(VirtualClock, CancelReleasesWhatTheCallbackHolds) {
  VirtualClock clock(16'000'000);
  auto held = std::make_shared<int>(7);
  const auto id = clock.schedule_at(10, [held] { (void)*held; });
  // One reference is the test's own and one is the callback's copy. Cancelling must drop the copy
  // immediately, not when time 10 comes.
  EXPECT_EQ(held.use_count(), 2);
  clock.cancel(id);
  EXPECT_EQ(held.use_count(), 1);
  clock.schedule_at(20, [held] { (void)*held; });
  clock.run_due(20);
  EXPECT_EQ(held.use_count(), 1);  // and so does running it
}

enum class EventKind { Callback, PlainCall, Mixed };

// Thousands of schedules, cancels and partial runs in a fixed pseudo-random mix: the clock runs
// exactly what an ordered map keyed by (time, scheduling order) says, in that order.
void RunMixedLoad(EventKind kind, std::uint64_t first_sequence = 1) {
  VirtualClock clock(16'000'000, first_sequence);
  std::map<std::pair<Cycles, int>, int> reference;  // (time, order) -> tag
  std::map<int, std::pair<Scheduler::EventId, std::pair<Cycles, int>>> live;  // tag -> id, key
  std::vector<int> ran;
  std::vector<int> expected;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  Cycles now = 0;
  int order = 0;
  for (int step = 0; step < 20'000; ++step) {
    const std::uint32_t what = next() % 10;
    if (what < 6) {
      const Cycles when = now + next() % 500;
      const int tag = order++;
      const bool plain =
          kind == EventKind::PlainCall || (kind == EventKind::Mixed && next() % 2 == 0);
      const auto id =
          plain ? clock.schedule_call(when, {&AppendTag, &ran, static_cast<std::uint64_t>(tag)})
                : clock.schedule_at(when, [&ran, tag] { ran.push_back(tag); });
      reference[{when, tag}] = tag;
      live[tag] = {id, {when, tag}};
    } else if (what < 8 && !live.empty()) {
      auto victim = live.begin();
      std::advance(victim, static_cast<long>(next() % live.size()));
      clock.cancel(victim->second.first);
      reference.erase(victim->second.second);
      live.erase(victim);
    } else {
      now += next() % 300;
      while (!reference.empty() && reference.begin()->first.first <= now) {
        expected.push_back(reference.begin()->second);
        live.erase(reference.begin()->second);
        reference.erase(reference.begin());
      }
      clock.run_due(now);
      ASSERT_EQ(ran, expected) << "step " << step;
      ASSERT_EQ(clock.next_event_time(),
                reference.empty() ? kNever : reference.begin()->first.first);
    }
  }
  EXPECT_GT(expected.size(), 5'000u);
}

TEST(VirtualClock, MatchesAnOrderedReferenceUnderMixedLoad) { RunMixedLoad(EventKind::Callback); }

TEST(VirtualClock, PlainCallsMatchTheReferenceUnderMixedLoad) {
  RunMixedLoad(EventKind::PlainCall);
}

TEST(VirtualClock, BothKindsTogetherMatchTheReferenceUnderMixedLoad) {
  RunMixedLoad(EventKind::Mixed);
}

// About 12,000 events scheduled across the point where the numbers in their ids wrap: order,
// cancels and stale ids stay as far from it.
TEST(VirtualClock, EventNumbersWrapWithoutChangingOrderOrCancels) {
  RunMixedLoad(EventKind::Mixed, VirtualClock::kSequenceWrap - 6'000);
}

// Same-time events keep their order across the wrap, and no id is ever below 2^24 (sequence 0):
// holders keep 0 for "no event", as the first ids never were.
TEST(VirtualClock, SameTimeOrderHoldsAcrossTheWrap) {
  VirtualClock clock(16'000'000, VirtualClock::kSequenceWrap - 2);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    const Scheduler::EventId id = clock.schedule_at(100, [&order, i] { order.push_back(i); });
    EXPECT_GE(id, std::uint64_t{1} << 24) << "event " << i;
  }
  clock.run_due(100);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quorvel::sim
