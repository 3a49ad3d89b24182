// Fault: UART0's transmitter stalls (as when a receiver holds off flow control). An overlay on
// UART0 shows the transmit FIFO full and the UART busy during stall windows, so the firmware
// waits to write; bytes already in the FIFO still leave, and nothing written is lost. Windows
// start at `offset` seconds and repeat every `period` for `length`. Invariant: FR changes only
// at scheduled window edges (never computed from the clock on a read), as the core's loop
// skipping requires.
#ifndef QUORVEL_EMULATOR_FAULTS_UART_STALL_H
#define QUORVEL_EMULATOR_FAULTS_UART_STALL_H

#include <cstdint>
#include <optional>
#include <string>

#include "faults/overlay.h"

namespace quorvel::sim {

struct StallPlan {
  double period = 1.0;
  double length = 0.25;
  double offset = 0.5;
};

// "PERIOD:LENGTH[:OFFSET]" in seconds, e.g. "1:0.25:0.5". Nothing when malformed.
std::optional<StallPlan> ParseStallPlan(const std::string& text);

class UartStall final : public Overlay {
 public:
  static constexpr std::uint32_t kUart0Base = 0x4000C000;
  static constexpr std::uint32_t kFr = 0x018;
  static constexpr std::uint32_t kFrBusy = 1u << 3;
  static constexpr std::uint32_t kFrTxff = 1u << 5;
  static constexpr std::uint32_t kFrTxfe = 1u << 7;

  explicit UartStall(StallPlan plan);
  void bind(MmioDevice& uart0, Scheduler& scheduler);

  bool stalled() const { return stalled_; }
  std::uint64_t stalls() const { return stalls_; }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;

 private:
  // Schedules the next edge at `seconds`; converts with the clock of the moment and re-arms if
  // the system clock changed meanwhile, so the edge lands at the right virtual time.
  void arm(double seconds, bool stall);
  void edge(double seconds, bool stall);

  StallPlan plan_;
  Scheduler* scheduler_ = nullptr;
  bool stalled_ = false;
  std::uint64_t stalls_ = 0;
};

}  // namespace quorvel::sim

#endif
