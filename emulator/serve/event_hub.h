// Fans the session's frames out to every connected page, and keeps the recent frames so that a
// page that connects late starts with the same picture as the others.
// Invariants: a subscriber sees, in publish order and with no gap, either the kept frames from
// the last restart, or (once old frames were dropped) the snapshot of the state just before
// the oldest kept frame and then the kept frames; then every later frame exactly once. A
// subscriber that falls too far behind is closed rather than allowed to grow without bound;
// close() wakes every waiting reader.
#ifndef QUORVEL_EMULATOR_SERVE_EVENT_HUB_H
#define QUORVEL_EMULATOR_SERVE_EVENT_HUB_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::sim::serve {

struct HubLimits {
  // Frames kept for late subscribers.
  std::size_t history_bytes = std::size_t{4} << 20;
  // Backlog of one reader (the history included) at which it is cut off.
  std::size_t subscriber_bytes = std::size_t{8} << 20;
  // Open event streams at once.
  std::size_t subscribers = 4;
};

class EventHub {
 public:
  class Subscription;

  explicit EventHub(const HubLimits& limits = {}) : limits_(limits) {}

  // `restart` drops the kept frames first: the frame starts a new history (after a reset).
  // `snapshot` is a frame that stands for the state right after `frame`: once `frame` is
  // dropped from the history, late subscribers start from it instead.
  void publish(std::string frame, bool restart = false, std::string snapshot = {});
  // Null when the hub is closed or already has its maximum of subscribers.
  std::shared_ptr<Subscription> subscribe();
  void close();
  std::size_t subscriber_count() const;

  class Subscription {
   public:
    // The next frame, or nullopt after `timeout` with nothing new. Check closed() on nullopt.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    bool closed() const;
    ~Subscription();

    // Only the hub can make one: the key is private to it.
    class Key {
      friend class EventHub;
      Key() = default;
    };
    Subscription(EventHub& hub, Key /*key*/) : hub_(hub) {}

   private:
    friend class EventHub;
    EventHub& hub_;
    std::deque<std::string> queue_;  // guarded by hub_.mutex_
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
  };

 private:
  void detach(Subscription* subscription);

  HubLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  struct Kept {
    std::string frame;
    std::string snapshot;  // the state after `frame`
  };
  std::deque<Kept> history_;
  std::size_t history_bytes_ = 0;
  std::string base_;  // snapshot before the oldest kept frame; empty while none was dropped
  std::deque<Subscription*> subscribers_;
  bool closed_ = false;
};

}  // namespace quorvel::sim::serve

#endif
