// Feeds host bytes into a UART's receiver as a serial line would: one byte per frame time at the
// bit rate the guest programmed, on the virtual clock. Invariants: bytes arrive in order, never
// two within one frame time, and each only once its whole frame has "crossed the wire". The
// line keeps its own schedule, exact in 1/64 cycles: back-to-back frames follow each other
// from when the one before was due, never from when the run loop happened to deliver it.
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
  // How long one frame lasts at the rate now programmed, in 1/64 system-clock cycles (exact for
  // every divisor); 0 while the divisors are unset.
  virtual std::uint64_t frame_clocks_x64() const = 0;
  // Bytes are on their way on the RX line (queued or on the wire), or no longer.
  virtual void line_busy(bool /*busy*/) {}
};

class PacedReceiver {
 public:
  // The rate assumed while the guest has not programmed one: 115200 bit/s, 10-bit frames.
  static constexpr double kDefaultFrameSeconds = 10.0 / 115200.0;

  PacedReceiver(Scheduler& scheduler, UartRxPort& line) : scheduler_(scheduler), line_(line) {}
  PacedReceiver(const PacedReceiver&) = delete;
  PacedReceiver& operator=(const PacedReceiver&) = delete;
  ~PacedReceiver();

  // Queues bytes behind those still on the wire. On an idle line the first starts now, or at
  // `sent_at` when given (a time not after now: a poll that was due then and ran late).
  void send(std::span<const std::uint8_t> bytes, std::optional<Cycles> sent_at = std::nullopt);
  std::size_t queued() const { return queue_.size(); }

 private:
  std::uint64_t frame_x64() const;
  // Puts the next queued byte on the wire, its frame starting at `start_x64`.
  void schedule_next(std::uint64_t start_x64);
  void deliver();

  Scheduler& scheduler_;
  UartRxPort& line_;
  std::deque<std::uint8_t> queue_;
  std::optional<Scheduler::EventId> pending_;
  // When the frame on the wire (or the last one) ends, in 1/64 cycles: the next queued byte's
  // frame starts there; a byte sent to an idle line starts when it is sent.
  std::uint64_t line_free_x64_ = 0;
};

}  // namespace quorvel::sim

#endif
