// The session thread: paced run slices, controls between slices, batches to the hub.
// A run step lasts at most about 20 ms of wall time at any pace, in chunks of about 4 ms, so
// that controls take effect quickly and the page sees smooth updates; virtual time is never
// derived from the wall clock. A paced run that has caught up sleeps until the board's next
// event is due (or the next flush), so an idle firmware costs almost no host time.
#include "serve/session.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::sim::serve {
namespace {

constexpr double kSliceWallSeconds = 0.02;
constexpr double kChunkWallSeconds = 0.004;
constexpr double kMinChunkSeconds = 1e-5;
constexpr double kMaxChunkSeconds = 1.0;
constexpr double kIdleWaitSeconds = 0.005;
constexpr double kRateWindowSeconds = 1.0;
// Shortest sleep once caught up: finer than this the wake-ups cost more than they give.
constexpr double kMinSleepSeconds = 0.001;
// Bytes sent to UART0 that the firmware has not read this long after they were sent.
constexpr double kUnreadSeconds = 0.02;

nlohmann::json FaultJson(const ViewFault& fault) {
  nlohmann::json out = {{"handler", fault.handler}, {"exception", fault.exception},
                        {"cfsr", fault.cfsr},       {"hfsr", fault.hfsr},
                        {"bfar", fault.bfar},       {"text", fault.text}};
  out["stacked_pc"] = fault.stacked_pc ? nlohmann::json(*fault.stacked_pc) : nlohmann::json();
  return out;
}

}  // namespace

void Pacer::restart(double wall, double virtual_now, Pace pace) {
  pace_ = pace;
  wall0_ = wall;
  virtual0_ = virtual_now;
}

double Pacer::wall_at(double virtual_seconds) const {
  if (pace_.max() || std::isinf(virtual_seconds)) {
    return std::numeric_limits<double>::infinity();
  }
  return wall0_ + (virtual_seconds - virtual0_) / pace_.factor;
}

double Pacer::target(double wall, double virtual_now) {
  double goal = virtual0_ + (wall - wall0_) * pace_.factor;
  if (goal - virtual_now > kMaxLagWallSeconds * pace_.factor) {
    restart(wall, virtual_now, pace_);
    goal = virtual_now;
  }
  return goal;
}

void RateMeter::add(double wall, double virtual_now) {
  samples_.emplace_back(wall, virtual_now);
  while (samples_.size() > 2 && wall - samples_[1].first >= kRateWindowSeconds) {
    samples_.pop_front();
  }
}

double RateMeter::rate() const {
  if (samples_.size() < 2) {
    return 0.0;
  }
  const double dw = samples_.back().first - samples_.front().first;
  if (dw <= 0) {
    return 0.0;
  }
  return (samples_.back().second - samples_.front().second) / dw;
}

Session::Session(MachineFactory factory, InputParser parser, EventHub& hub, SessionOptions options)
    : factory_(std::move(factory)),
      parser_(std::move(parser)),
      hub_(hub),
      options_(std::move(options)),
      running_(options_.running) {}

Session::~Session() { stop(); }

double Session::wall() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

bool Session::start(std::string& error) {
  ParsedInput parsed = parser_(options_.input_setting);
  if (!parsed.source) {
    error = parsed.error;
    return false;
  }
  input_setting_ = options_.input_setting;
  input_ = std::move(parsed.source);
  pacer_.restart(wall(), 0.0, options_.pace);
  reset_machine();
  if (!machine_) {
    error = "the board could not be built";
    return false;
  }
  // The first state before any page can ask: the API never answers without one.
  publish(/*restart=*/true);
  thread_ = std::thread([this] { loop(); });
  return true;
}

void Session::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Anyone still waiting in sync() is released.
  for (auto& item : queue_) {
    if (auto* barrier = std::get_if<Barrier>(&item)) {
      (*barrier)->set_value();
    }
  }
  queue_.clear();
}

void Session::submit(Command command) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(command));
    waiting_ = true;
  }
  wake_.notify_all();
}

void Session::sync() {
  auto barrier = std::make_shared<std::promise<void>>();
  auto done = barrier->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stop_) {
      return;
    }
    queue_.emplace_back(barrier);
    waiting_ = true;
  }
  wake_.notify_all();
  done.wait();
}

nlohmann::json Session::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Session::reset_machine() {
  machine_.reset();  // the old machine refers to the old batch: it goes first
  batch_ = std::make_unique<BatchBuilder>(options_.batch);
  machine_ = factory_(*batch_);
  ++generation_;
  meter_.clear();
  chunk_ = kMinChunkSeconds;
  input_since_ = 0.0;
  input_samples_.clear();
  input_sampled_to_ = -1;
  uart0_sent_at_ = -1;
  if (machine_) {
    machine_->set_ain3(input_);
    pacer_.restart(wall(), 0.0, pacer_.pace());
  }
}

void Session::apply(Command& command) {
  chunk_ = kMinChunkSeconds;  // what the board does next may cost far more per virtual second
  std::visit(
      [this](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, RunCommand>) {
          if (!running_) {
            pacer_.restart(wall(), machine_->now(), pacer_.pace());
          }
          running_ = true;
        } else if constexpr (std::is_same_v<T, PauseCommand>) {
          running_ = false;
          meter_.clear();
        } else if constexpr (std::is_same_v<T, ResetCommand>) {
          reset_machine();
          publish(/*restart=*/true);
        } else if constexpr (std::is_same_v<T, PaceCommand>) {
          pacer_.restart(wall(), machine_->now(), c.pace);
          meter_.clear();
        } else if constexpr (std::is_same_v<T, InputCommand>) {
          // A waveform starts where it is applied: its t = 0 is now.
          sample_input(machine_->now());  // the chart keeps the old input up to here
          input_setting_ = c.setting;
          input_ = std::move(c.source);
          input_since_ = machine_->now();
          machine_->set_ain3([source = input_, since = input_since_](double seconds) {
            return source(seconds - since);
          });
        } else if constexpr (std::is_same_v<T, PressCommand>) {
          const bool taken = machine_->press(c.button, c.pressed);
          if (c.taken) {
            c.taken->set_value(taken);
          }
        } else if constexpr (std::is_same_v<T, UartCommand>) {
          const bool taken = machine_->send_uart0(c.bytes);
          if (taken && uart0_sent_at_ < 0) {
            uart0_sent_at_ = machine_->now();
          }
          if (c.taken) {
            c.taken->set_value(taken);
          }
        }
      },
      command);
}

bool Session::run_step() {
  // Chunks of virtual time sized to take about kChunkWallSeconds each, so that a change in
  // what the firmware does (a cheap hold becoming busy printing) costs at most a few chunks
  // of latency; the step ends after kSliceWallSeconds, as soon as a control arrives, or once
  // the machine has reached the pace's target.
  const double step_start = wall();
  while (true) {
    const double now = machine_->now();
    double until = now + chunk_;
    bool to_target = false;
    if (!pacer_.pace().max()) {
      const double target = pacer_.target(wall(), now);
      to_target = target <= until;
      until = std::min(until, target);
    }
    if (until <= now) {
      return true;
    }
    const double before = wall();
    machine_->run_until(until);
    const double after = wall();
    if (machine_->now() == now) {
      return false;  // held (by a debugger, or until a host endpoint has a client)
    }
    // Virtual seconds per host second just measured; grow at most twofold per chunk.
    const double rate = (machine_->now() - now) / std::max(after - before, 1e-6);
    chunk_ = std::clamp(std::min(rate * kChunkWallSeconds, chunk_ * 2.0), kMinChunkSeconds,
                        kMaxChunkSeconds);
    meter_.add(after, machine_->now());
    if (machine_->fault() || after - step_start >= kSliceWallSeconds || waiting_.load()) {
      return false;
    }
    if (to_target) {
      return true;
    }
  }
}

nlohmann::json Session::make_state() const {
  const double now = machine_ ? machine_->now() : 0.0;
  const auto fault = machine_ ? machine_->fault() : std::nullopt;
  nlohmann::json current = {
      {"generation", generation_},
      {"running", running_},
      {"parked", fault.has_value()},
      {"pace", pacer_.pace().name()},
      {"t", now},
      {"rtf", running_ && !fault ? meter_.rate() : 0.0},
      {"pa4", batch_->pa4()},
      {"reading", batch_->last_reading()},
      {"input", input_setting_},
      {"input_volts", input_ ? input_(now - input_since_) : 0.0},
      {"board", machine_ ? machine_->board() : std::string("quorvel")},
      {"pins", batch_->pins()},
      {"uart0_input", uart0_input(now)},
      {"held", machine_ ? machine_->held() : std::string()},
  };
  current["fault"] = fault ? FaultJson(*fault) : nlohmann::json();
  return current;
}

std::string Session::uart0_input(double now) const {
  if (machine_ && machine_->reads_uart0()) {
    return "reads";
  }
  if (uart0_sent_at_ < 0) {
    return "none";
  }
  return now - uart0_sent_at_ >= kUnreadSeconds ? "unread" : "sent";
}

void Session::sample_input(double until) {
  constexpr double kSpacing = 1e-3;
  constexpr double kMaxSamples = 200;
  if (!input_) {
    return;
  }
  if (input_sampled_to_ < 0) {
    input_samples_.emplace_back(0.0, input_(-input_since_));
    input_sampled_to_ = 0;
  }
  const double span = until - input_sampled_to_;
  if (span <= 0) {
    return;
  }
  const auto count = static_cast<int>(std::clamp(std::ceil(span / kSpacing), 1.0, kMaxSamples));
  for (int i = 1; i <= count; ++i) {
    // The last sample lies exactly at `until`: the sum can round past it at large times.
    const double t = i == count ? until : input_sampled_to_ + span * i / count;
    input_samples_.emplace_back(t, input_(t - input_since_));
  }
  input_sampled_to_ = until;
}

void Session::publish(bool restart) {
  sample_input(machine_ ? machine_->now() : 0.0);
  nlohmann::json frame = batch_->take();
  auto input = nlohmann::json::array();
  for (const auto& [t, v] : input_samples_) {
    input.push_back({t, v});
  }
  input_samples_.clear();
  frame["input"] = std::move(input);
  frame["type"] = restart ? "reset" : "batch";
  frame["state"] = make_state();
  // Where a page that joins after this frame has gone from the history starts: the state as
  // it is now, with no events.
  const nlohmann::json snapshot = {{"type", "snapshot"},
                                   {"console", ""},
                                   {"dropped", 0},
                                   {"readings", nlohmann::json::array()},
                                   {"pa4", nlohmann::json::array()},
                                   {"ain", nlohmann::json::array()},
                                   {"input", nlohmann::json::array()},
                                   {"state", frame["state"]}};
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  hub_.publish(frame.dump(-1, ' ', false, kReplace), restart,
               snapshot.dump(-1, ' ', false, kReplace));
  // Only now, so that whoever sees this state finds its frame in the hub already.
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(frame["state"]);
  }
  last_flush_ = wall();
}

void Session::loop() {
  const double flush_period = std::chrono::duration<double>(options_.flush_period).count();
  bool was_parked = false;
  while (true) {
    std::deque<Item> items;
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        break;
      }
      items.swap(queue_);
      waiting_ = false;
    }
    std::vector<Barrier> barriers;
    bool changed = false;
    for (auto& item : items) {
      if (auto* command = std::get_if<Command>(&item)) {
        apply(*command);
        changed = true;
      } else {
        barriers.push_back(std::get<Barrier>(item));
      }
    }

    const bool parked = machine_->fault().has_value();
    double wait = flush_period;
    if (running_ && !parked) {
      const double before = machine_->now();
      if (run_step() && !machine_->fault()) {
        // Caught up with the pace: nothing can happen before the board's next event is due.
        const double next_flush = last_flush_ + flush_period;
        const double due = pacer_.wall_at(machine_->next_event());
        wait = std::clamp(std::min(due, next_flush) - wall(), kMinSleepSeconds, flush_period);
      } else if (machine_->now() == before && !machine_->fault()) {
        wait = kIdleWaitSeconds;
      } else {
        wait = 0.0;
      }
    }
    const bool now_parked = machine_->fault().has_value();
    if (changed || now_parked != was_parked || wall() - last_flush_ >= flush_period) {
      publish(/*restart=*/false);
    }
    was_parked = now_parked;
    for (auto& barrier : barriers) {
      barrier->set_value();
    }

    if (wait > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::duration<double>(wait),
                     [this] { return stop_ || !queue_.empty(); });
    }
  }
}

}  // namespace quorvel::sim::serve
