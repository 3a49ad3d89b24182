// Frame fan-out: history then live with no gap, restart, cut-off of slow readers, the limit of
// subscribers, and close waking readers.
#include "serve/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::sim::serve {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> Drain(EventHub::Subscription& subscription) {
  std::vector<std::string> frames;
  while (auto frame = subscription.next(milliseconds(0))) {
    frames.push_back(*frame);
  }
  return frames;
}

TEST(EventHub, LateSubscriberGetsHistoryThenLiveFrames) {
  EventHub hub;
  hub.publish("a", /*restart=*/true);
  hub.publish("b");
  auto early = hub.subscribe();
  hub.publish("c");
  auto late = hub.subscribe();
  hub.publish("d");
  EXPECT_EQ(Drain(*early), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Drain(*late), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(EventHub, RestartDropsHistory) {
  EventHub hub;
  hub.publish("old");
  hub.publish("new", /*restart=*/true);
  hub.publish("next");
  auto subscription = hub.subscribe();
  EXPECT_EQ(Drain(*subscription), (std::vector<std::string>{"new", "next"}));
}

TEST(EventHub, HistoryIsBounded) {
  EventHub hub(HubLimits{.history_bytes = 10, .subscriber_bytes = 100, .subscribers = 4});
  for (int i = 0; i < 10; ++i) {
    hub.publish(std::string(4, static_cast<char>('0' + i)));
  }
  auto subscription = hub.subscribe();
  EXPECT_EQ(Drain(*subscription), (std::vector<std::string>{"8888", "9999"}));
}

TEST(EventHub, LateSubscriberStartsFromTheSnapshotBeforeTheOldestKeptFrame) {
  EventHub hub(HubLimits{.history_bytes = 12, .subscriber_bytes = 100, .subscribers = 4});
  hub.publish("r0", /*restart=*/true, "S0");
  // Until a frame is dropped the history itself starts from the restart: no snapshot.
  EXPECT_EQ(Drain(*hub.subscribe()), (std::vector<std::string>{"r0"}));
  hub.publish("f1", false, "S1");
  hub.publish("f2", false, "S2");
  hub.publish("f3", false, "S3");  // 16 bytes kept: r0 and its snapshot go
  auto late = hub.subscribe();
  hub.publish("f4", false, "S4");  // f1 goes too, after `late` joined
  EXPECT_EQ(Drain(*late), (std::vector<std::string>{"S0", "f1", "f2", "f3", "f4"}));
  EXPECT_EQ(Drain(*hub.subscribe()), (std::vector<std::string>{"S1", "f2", "f3", "f4"}));
  // A restart starts a new history: the old snapshot no longer applies.
  hub.publish("r5", /*restart=*/true, "S5");
  EXPECT_EQ(Drain(*hub.subscribe()), (std::vector<std::string>{"r5"}));
}

TEST(EventHub, SlowSubscriberIsCutOffOthersKeepGoing) {
  EventHub hub(HubLimits{.history_bytes = 4, .subscriber_bytes = 12, .subscribers = 4});
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  for (int i = 0; i < 5; ++i) {
    hub.publish("1234");
    EXPECT_EQ(Drain(*fast).size(), 1u);
  }
  EXPECT_TRUE(slow->closed());
  EXPECT_FALSE(slow->next(milliseconds(0)).has_value());
  EXPECT_FALSE(fast->closed());
}

TEST(EventHub, LimitsSubscribersAndFreesSlots) {
  EventHub hub(HubLimits{.history_bytes = 100, .subscriber_bytes = 100, .subscribers = 2});
  auto one = hub.subscribe();
  auto two = hub.subscribe();
  EXPECT_EQ(hub.subscribe(), nullptr);
  two.reset();
  EXPECT_EQ(hub.subscriber_count(), 1u);
  EXPECT_NE(hub.subscribe(), nullptr);
}

TEST(EventHub, CloseWakesAWaitingReader) {
  EventHub hub;
  auto subscription = hub.subscribe();
  std::optional<std::string> got = "unset";
  std::thread reader([&] { got = subscription->next(milliseconds(60000)); });
  hub.close();
  reader.join();  // would hang for a minute if close() did not wake it
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(subscription->closed());
  EXPECT_EQ(hub.subscribe(), nullptr);
}

}  // namespace
}  // namespace quorvel::sim::serve
