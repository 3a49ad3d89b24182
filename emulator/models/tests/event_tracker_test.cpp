// The event tracker on the test scheduler: events fire at their cycle in the order scheduled,
// a cancelled or fired handle is no longer pending, a callback may schedule and cancel others,
// and a tracker that goes away takes its pending events with it.
#include "models/event_tracker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::ManualScheduler;

TEST(EventTracker, FiresInTimeOrderAndForgetsWhatFiredOrWasCancelled) {
  ManualScheduler scheduler;
  EventTracker tracker(scheduler);
  std::string fired;
  const auto late = tracker.at(30, [&fired] { fired += "late "; });
  const auto first = tracker.at(10, [&fired] { fired += "first "; });
  const auto second = tracker.at(10, [&fired] { fired += "second "; });
  const auto cancelled = tracker.at(20, [&fired] { fired += "cancelled "; });
  EXPECT_EQ(tracker.pending_count(), 4u);
  tracker.cancel(cancelled);
  tracker.cancel(cancelled);  // a second cancel is ignored
  EXPECT_FALSE(tracker.pending(cancelled));
  scheduler.advance_to(10);
  EXPECT_EQ(fired, "first second ");
  EXPECT_FALSE(tracker.pending(first));
  EXPECT_FALSE(tracker.pending(second));
  EXPECT_TRUE(tracker.pending(late));
  tracker.cancel(first);  // already fired: nothing to cancel
  scheduler.advance_to(100);
  EXPECT_EQ(fired, "first second late ");
  EXPECT_EQ(tracker.pending_count(), 0u);
}

TEST(EventTracker, CallbackMayScheduleAndCancelOthers) {
  ManualScheduler scheduler;
  EventTracker tracker(scheduler);
  std::vector<Cycles> ran;
  std::optional<EventTracker::Handle> doomed = tracker.at(50, [&ran] { ran.push_back(50); });
  tracker.at(10, [&] {
    ran.push_back(scheduler.now());
    tracker.cancel(doomed);
    tracker.at(scheduler.now() + 5, [&] { ran.push_back(scheduler.now()); });
  });
  scheduler.advance_to(100);
  EXPECT_EQ(ran, (std::vector<Cycles>{10, 15}));
  EXPECT_FALSE(doomed.has_value());
  EXPECT_EQ(tracker.pending_count(), 0u);
}

TEST(EventTracker, PendingEventsGoWithTheTracker) {
  ManualScheduler scheduler;
  int fired = 0;
  {
    EventTracker tracker(scheduler);
    tracker.at(10, [&fired] { ++fired; });
    tracker.at(20, [&fired] { ++fired; });
    scheduler.advance_to(10);
  }
  scheduler.advance_to(100);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace quorvel::sim
