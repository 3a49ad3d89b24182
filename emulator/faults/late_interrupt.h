// Fault: the ADC0 sequencer-0 interrupt of every reading pass arrives a chosen number of cycles
// after the control loop's read of `sum` (found by the image's symbol and a read hook in thread
// mode), with the core running one instruction per block, so that the interrupt can land at any
// instruction up to and past the loop's reset. The line is held by an IrqHold between the ADC
// and the core. Invariant: at most one hand-over is pending at a time.
#ifndef QUORVEL_EMULATOR_FAULTS_LATE_INTERRUPT_H
#define QUORVEL_EMULATOR_FAULTS_LATE_INTERRUPT_H

#include <cstdint>

#include "core/machine.h"
#include "faults/irq_hold.h"

namespace quorvel::sim {

class LateInterrupt {
 public:
  static constexpr unsigned kAdc0Ss0Irq = 14;

  explicit LateInterrupt(Cycles delay) : delay_(delay), hold_(kAdc0Ss0Irq) {}
  LateInterrupt(const LateInterrupt&) = delete;
  LateInterrupt& operator=(const LateInterrupt&) = delete;

  // For BoardOptions::wrap_interrupts.
  InterruptSink& wrap(InterruptSink& core) { return hold_.wrap(core); }
  // Before the first run; false when the image has no `sum`.
  bool attach(Machine& machine);

  std::uint64_t handovers() const { return handovers_; }

  // unicorn hook (public for the C trampoline only)
  void on_sum_read();

 private:
  Cycles delay_;
  IrqHold hold_;
  Machine* machine_ = nullptr;
  bool pending_ = false;
  std::uint64_t handovers_ = 0;
};

}  // namespace quorvel::sim

#endif
