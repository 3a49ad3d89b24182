// The event tracker on the test scheduler: events fire at their cycle in the order scheduled,
// a cancelled or fired handle is no longer pending, a callback may schedule and cancel others,
// and a tracker that goes away takes its pending events with it; member-function events keep the
// same rules and share one order with std::function ones.
#include "models/event_tracker.h"

#include <gtest/gtest.h>

#include <memory>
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

// Callbacks are kept apart from the plain rows: each event still runs its own callback, and
// a cancelled one lets go of what it captured at once, whatever the order of cancels and fires.
TEST(EventTracker, EachCallbackRunsOnceAndCancelledOnesReleaseTheirCaptures) {
  ManualScheduler scheduler;
  EventTracker tracker(scheduler);
  std::string fired;
  std::vector<std::shared_ptr<int>> tokens;
  std::vector<EventTracker::Handle> handles;
  for (int i = 0; i < 6; ++i) {
    tokens.push_back(std::make_shared<int>(i));
    handles.push_back(tracker.at(static_cast<Cycles>(10 + i % 3), [&fired, token = tokens.back()] {
      fired += std::to_string(*token);
    }));
  }
  tracker.cancel(handles[4]);
  tracker.cancel(handles[0]);
  EXPECT_EQ(tokens[4].use_count(), 1) << "the cancelled callback is gone";
  EXPECT_EQ(tokens[0].use_count(), 1);
  EXPECT_EQ(tokens[1].use_count(), 2) << "a pending one keeps its capture";
  scheduler.advance_to(10);
  EXPECT_EQ(fired, "3");
  EXPECT_EQ(tokens[3].use_count(), 1) << "a fired callback is gone";
  tracker.cancel(handles[2]);
  scheduler.advance_to(100);
  EXPECT_EQ(fired, "315");
  EXPECT_EQ(tracker.pending_count(), 0u);
  for (const auto& token : tokens) {
    EXPECT_EQ(token.use_count(), 1);
  }
}

// A model with one member-function event that records when it ran and whether the tracker
// still counted it pending then.
struct TickingModel {
  explicit TickingModel(ManualScheduler& clock) : scheduler(clock), events(clock) {}
  void tick() {
    ticks.push_back(scheduler.now());
    still_pending_when_run = still_pending_when_run || events.pending(handle);
    if (ticks.size() < 3) {
      handle = events.at<&TickingModel::tick>(scheduler.now() + 10, *this);
    }
  }
  ManualScheduler& scheduler;
  EventTracker events;
  EventTracker::Handle handle = 0;
  std::vector<Cycles> ticks;
  bool still_pending_when_run = false;
};

TEST(EventTracker, MemberEventsRescheduleThemselvesAndAreForgottenBeforeTheyRun) {
  ManualScheduler scheduler;
  TickingModel model(scheduler);
  model.handle = model.events.at<&TickingModel::tick>(5, model);
  EXPECT_TRUE(model.events.pending(model.handle));
  scheduler.advance_to(100);
  EXPECT_EQ(model.ticks, (std::vector<Cycles>{5, 15, 25}));
  EXPECT_FALSE(model.still_pending_when_run);
  EXPECT_EQ(model.events.pending_count(), 0u);
}

TEST(EventTracker, MemberEventsShareTheOrderOfCallbacksAndCanBeCancelled) {
  ManualScheduler scheduler;
  TickingModel model(scheduler);
  std::string fired;
  model.events.at(10, [&] { fired += "callback "; });
  model.handle = model.events.at<&TickingModel::tick>(10, model);
  model.events.at(10, [&] { fired += model.ticks.empty() ? "early " : "after-tick "; });
  const auto cancelled = model.events.at<&TickingModel::tick>(7, model);
  model.events.cancel(cancelled);
  scheduler.advance_to(10);
  EXPECT_EQ(fired, "callback after-tick ");
  EXPECT_EQ(model.ticks, (std::vector<Cycles>{10}));
  model.events.cancel(model.handle);  // the one the tick scheduled for 20
  scheduler.advance_to(100);
  EXPECT_EQ(model.ticks, (std::vector<Cycles>{10}));
}

TEST(EventTracker, PendingMemberEventsGoWithTheTracker) {
  ManualScheduler scheduler;
  {
    TickingModel model(scheduler);
    model.handle = model.events.at<&TickingModel::tick>(10, model);
    EXPECT_EQ(scheduler.pending(), 1u);
  }
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.advance_to(100);  // would touch the destroyed model if the event had stayed
}

}  // namespace
}  // namespace quorvel::sim
