// Feeds host bytes into a UART's receiver as a serial line would: one byte per frame time at the
// bit rate the guest programmed, on the virtual clock. Invariants: bytes arrive in order, never
// two within one frame time, and each only once its whole frame has "crossed the wire".
#ifndef QUORVEL_EMULATOR_ENDPOINTS_PACED_RECEIVER_H
#define QUORVEL_EMULATOR_ENDPOINTS_PACED_RECEIVER_H

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

// The guest-facing side of one UART, as the endpoints see it.
class UartRxPort {
 public:
  virtual ~UartRxPort() = default;
  // A whole byte arrives on the RX line now.
  virtual void receive(std::uint8_t byte) = 0;
  // Cycles of the system clock that one frame lasts at the rate now programmed; 0 while the
  // divisors are unset.
  virtual Cycles frame_cycles() const = 0;
};

class PacedReceiver {
 public:
  // The rate assumed while the guest has not programmed one: 115200 bit/s, 10-bit frames.
  static constexpr double kDefaultFrameSeconds = 10.0 / 115200.0;

  PacedReceiver(Scheduler& scheduler, UartRxPort& line) : scheduler_(scheduler), line_(line) {}
  PacedReceiver(const PacedReceiver&) = delete;
  PacedReceiver& operator=(const PacedReceiver&) = delete;
  ~PacedReceiver();

  // Queues bytes behind those still on the wire.
  void send(std::span<const std::uint8_t> bytes);
  std::size_t queued() const { return queue_.size(); }

 private:
  Cycles frame() const;
  void schedule_next();
  void deliver();

  Scheduler& scheduler_;
  UartRxPort& line_;
  std::deque<std::uint8_t> queue_;
  std::optional<Scheduler::EventId> pending_;
};

}  // namespace quorvel::sim

#endif
