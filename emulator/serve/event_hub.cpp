// Frame fan-out with history for late subscribers; see event_hub.h for the guarantees.
// One mutex guards the history and every subscriber queue, so subscribe() takes the history
// and joins the live stream in one step.
#include "serve/event_hub.h"

#include <algorithm>

namespace quorvel::sim::serve {

// Hands each published frame to the live subscribers' queues and keeps it, paired with a snapshot,
// in a history limited by bytes. When an old frame leaves the history its snapshot becomes base_,
// so a new subscriber gets base_ and then the frames kept after it. Readers block in next() until
// a frame, a close or the timeout. The hub has to outlive its subscriptions, whose destructor
// calls back into it.
void EventHub::publish(std::string frame, bool restart, std::string snapshot) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    // Frames already queued for subscribers stay; the restart frame follows them and opens the new
    // history.
    if (restart) {
      history_.clear();
      history_bytes_ = 0;
      base_.clear();
    }
    for (Subscription* subscriber : subscribers_) {
      if (subscriber->closed_) {
        continue;
      }
      if (subscriber->queued_bytes_ + frame.size() > limits_.subscriber_bytes) {
        subscriber->closed_ = true;  // too slow: cut off rather than grow without bound
        subscriber->queue_.clear();
        subscriber->queued_bytes_ = 0;
        continue;
      }
      subscriber->queue_.push_back(frame);
      subscriber->queued_bytes_ += frame.size();
    }
    // Sizes are added before the moves below empty both strings.
    history_bytes_ += frame.size() + snapshot.size();
    history_.push_back(Kept{std::move(frame), std::move(snapshot)});
    // With a limit of 100, two entries of 60 bytes lose the older one; a lone entry stays even
    // when over the limit.
    while (history_bytes_ > limits_.history_bytes && history_.size() > 1) {
      Kept& oldest = history_.front();
      history_bytes_ -= oldest.frame.size() + oldest.snapshot.size();
      base_ = std::move(oldest.snapshot);
      history_.pop_front();
    }
  }
  changed_.notify_all();
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  std::lock_guard lock(mutex_);
  // A subscriber that was cut off still takes up a place until it is destroyed.
  if (closed_ || subscribers_.size() >= limits_.subscribers) {
    return nullptr;
  }
  auto subscription = std::make_shared<Subscription>(*this, Subscription::Key{});
  const auto queue = [&subscription](const std::string& frame) {
    subscription->queue_.push_back(frame);
    // The replay counts toward subscriber_bytes until it is read.
    subscription->queued_bytes_ += frame.size();
  };
  if (!base_.empty()) {
    queue(base_);
  }
  for (const auto& kept : history_) {
    queue(kept.frame);
  }
  subscribers_.push_back(subscription.get());
  return subscription;
}

void EventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Subscription* subscriber : subscribers_) {
      subscriber->closed_ = true;
    }
  }
  changed_.notify_all();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void EventHub::detach(Subscription* subscription) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                     subscribers_.end());
}

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(hub_.mutex_);
  hub_.changed_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  // Closing wins over queued frames, which are then not delivered. A timeout also gives nullopt;
  // closed() tells the two apart.
  if (closed_ || queue_.empty()) {
    return std::nullopt;
  }
  std::string frame = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= frame.size();
  return frame;
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(hub_.mutex_);
  return closed_;
}

EventHub::Subscription::~Subscription() { hub_.detach(this); }

}  // namespace quorvel::sim::serve
