// Scheduled events of one model: schedules them on the board's Scheduler, forgets each one when
// it fires, and cancels whatever is still pending when the model goes away, so that no callback
// can run on a destroyed model. The Scheduler must outlive the tracker. What an event runs stays
// here, in a short list of plain rows (a model has a few events pending at a time); the
// Scheduler holds only a plain call naming the tracker and the handle. A member-function event
// (at<&Model::method>) needs no std::function at all: frequent events (ADC conversions, UART
// bytes) use that form, and a std::function event keeps its callback in a side list.
#ifndef QUORVEL_EMULATOR_MODELS_EVENT_TRACKER_H
#define QUORVEL_EMULATOR_MODELS_EVENT_TRACKER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class EventTracker {
 public:
  using Handle = std::uint64_t;

  explicit EventTracker(Scheduler& scheduler) : scheduler_(scheduler) {}
  ~EventTracker();
  EventTracker(const EventTracker&) = delete;
  EventTracker& operator=(const EventTracker&) = delete;

  Handle at(Cycles when, std::function<void()> callback);
  // Calls (model.*Method)() at `when`; the model must outlive the event or cancel it.
  template <auto Method, class Model>
  Handle at(Cycles when, Model& model) {
    return at_call(when, &Invoke<Model, Method>, &model);
  }
  // Cancels a pending event; a handle that already fired or was cancelled is ignored.
  void cancel(Handle handle);
  // Cancels the event in `slot` (when there is one) and empties the slot.
  void cancel(std::optional<Handle>& slot);
  // Cancels every pending event of the model (a reset); handles held elsewhere go stale.
  void cancel_all();
  bool pending(Handle handle) const { return find(handle) != pending_.end(); }
  std::size_t pending_count() const { return pending_.size(); }

 private:
  using PlainFunction = void (*)(void* model);
  struct Pending {  // trivially copyable, so that adding and forgetting one is a plain copy
    Handle handle;
    Scheduler::EventId id;
    PlainFunction function;  // the event calls function(model), or its callback when null
    void* model;
  };
  static_assert(std::is_trivially_copyable_v<Pending>);
  struct StoredCallback {
    Handle handle;
    std::function<void()> callback;
  };
  template <class Model, auto Method>
  static void Invoke(void* model) {
    (static_cast<Model*>(model)->*Method)();
  }
  static void Fire(void* tracker, std::uint64_t handle) {
    static_cast<EventTracker*>(tracker)->fire(handle);
  }
  Handle at_call(Cycles when, PlainFunction function, void* model);
  std::vector<Pending>::const_iterator find(Handle handle) const;
  void fire(Handle handle);
  void forget(std::vector<Pending>::const_iterator found);
  // Takes the callback of a std::function event out of the side list.
  std::function<void()> take_callback(Handle handle);

  Scheduler& scheduler_;
  Handle next_ = 1;
  std::vector<Pending> pending_;
  std::vector<StoredCallback> callbacks_;  // of the pending std::function events
};

}  // namespace quorvel::sim

#endif
