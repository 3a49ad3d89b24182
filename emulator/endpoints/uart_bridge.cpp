// Joins an emulated UART to a host endpoint (see uart_bridge.h).
#include "endpoints/uart_bridge.h"

#include <algorithm>
#include <array>

namespace quorvel::sim {

UartBridge::UartBridge(Scheduler& scheduler, PacedReceiver& receiver,
                       std::unique_ptr<HostSerial> host)
    : scheduler_(scheduler), host_(std::move(host)), receiver_(receiver) {
  poll_due_ = scheduler_.now();
  poll_event_ = scheduler_.schedule_at(poll_due_, [this] { poll(); });
}

UartBridge::~UartBridge() {
  if (poll_event_) {
    scheduler_.cancel(*poll_event_);
  }
}

void UartBridge::transmitted(std::uint8_t byte) { host_->write(std::span(&byte, 1)); }

void UartBridge::poll() {
  std::array<std::uint8_t, 512> buffer{};
  // Take at most one buffer per poll: a flood from the host then waits in the kernel rather
  // than in an ever-growing queue here.
  if (receiver_.queued() < buffer.size()) {
    const std::size_t n = host_->read(buffer);
    receiver_.send(std::span(buffer).first(n), poll_due_);
  }
  const Cycles interval = std::max<Cycles>(1, scheduler_.cycles_for_seconds(kPollSeconds));
  poll_due_ += interval;
  poll_event_ = scheduler_.schedule_at(poll_due_, [this] { poll(); });
}

}  // namespace quorvel::sim
