// The stall overlay: window edges on the scheduler, FR shown full while stalled.
#include "faults/uart_stall.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quorvel::sim {
namespace {

// Parses stall plans and drives the stall windows of the UART overlay. The text is split at
// colons, and a StallPlan is built only once each field has parsed. Binding arms the first start
// edge; from then on an edge that is due sets stalled_ and arms its opposite, so a single chain of
// callbacks carries the windows, and a read of FR only looks at the flag.
std::optional<double> Seconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "1x".
  // It also accepts "inf", which isfinite turns away.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<StallPlan> ParseStallPlan(const std::string& text) {
  std::vector<std::optional<double>> fields;
  std::string_view rest = text;
  while (true) {
    const auto colon = rest.find(':');
    fields.push_back(Seconds(rest.substr(0, colon)));
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  if (fields.size() < 2 || fields.size() > 3) {
    return std::nullopt;
  }
  for (const auto& field : fields) {
    if (!field) {
      return std::nullopt;
    }
  }
  StallPlan plan{*fields[0], *fields[1], fields.size() == 3 ? *fields[2] : 0.5};
  if (plan.period <= 0 || plan.length <= 0 || plan.length >= plan.period) {
    return std::nullopt;
  }
  return plan;
}

UartStall::UartStall(StallPlan plan) : Overlay("UART0 (stalls)", kUart0Base, 0x1000), plan_(plan) {}

void UartStall::bind(MmioDevice& uart0, Scheduler& scheduler) {
  // The scheduler must be stored before arm, which reads the clock through it.
  bind_inner(uart0);
  scheduler_ = &scheduler;
  arm(plan_.offset, true);
}

void UartStall::arm(double seconds, bool stall) {
  const double now = scheduler_->seconds_at(scheduler_->now());
  const Cycles when =
      scheduler_->now() + scheduler_->cycles_for_seconds(std::max(0.0, seconds - now));
  scheduler_->schedule_at(when, [this, seconds, stall] { edge(seconds, stall); });
}

void UartStall::edge(double seconds, bool stall) {
  // The small tolerance absorbs rounding between seconds and cycles, which could otherwise make an
  // edge that is due arm itself again.
  if (scheduler_->seconds_at(scheduler_->now()) + 1e-9 < seconds) {
    arm(seconds, stall);  // the clock frequency changed since this edge was armed
    return;
  }
  stalled_ = stall;
  if (stall) {
    ++stalls_;
    arm(seconds + plan_.length, false);
  } else {
    // Counted from the planned times and not from now, so rounding does not add up: 1:0.25:0.5
    // starts at 0.5, ends at 0.75 and starts again at 1.5.
    arm(seconds - plan_.length + plan_.period, true);
  }
}

std::uint32_t UartStall::read(std::uint32_t offset, unsigned size) {
  std::uint32_t value = Overlay::read(offset, size);
  if (offset == kFr && stalled_) {
    // A full FIFO cannot also be empty, so TXFE is cleared; the other bits stay as the device gave
    // them.
    value = (value | kFrTxff | kFrBusy) & ~kFrTxfe;
  }
  return value;
}

}  // namespace quorvel::sim
