// Fault: an interrupt that arrives late, at a moment the test chooses. A filter between the
// models' interrupt lines and the core (BoardOptions::wrap_interrupts) holds one IRQ line back
// while armed and hands the core its present level on release. Every other line passes through.
// Invariant: nothing is lost; a release shows the core the line as the device drives it now.
#ifndef QUORVEL_EMULATOR_FAULTS_IRQ_HOLD_H
#define QUORVEL_EMULATOR_FAULTS_IRQ_HOLD_H

#include <functional>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class IrqHold final : public InterruptSink {
 public:
  explicit IrqHold(unsigned irq) : irq_(irq) {}
  InterruptSink& wrap(InterruptSink& core) {
    core_ = &core;
    return *this;
  }

  void set_irq_level(unsigned irq, bool asserted) override {
    if (irq == irq_) {
      level_ = asserted;
      if (asserted && on_assert) {
        on_assert();
      }
      if (holding_) {
        return;
      }
    }
    if (core_ != nullptr) {
      core_->set_irq_level(irq, asserted);
    }
  }

  // Runs each time the device asserts the line (held or not).
  std::function<void()> on_assert;

  void hold() { holding_ = true; }
  void release() {
    holding_ = false;
    if (core_ != nullptr) {
      core_->set_irq_level(irq_, level_);
    }
  }
  bool holding() const { return holding_; }
  bool level() const { return level_; }

 private:
  unsigned irq_;
  InterruptSink* core_ = nullptr;
  bool holding_ = false;
  bool level_ = false;
};

}  // namespace quorvel::sim

#endif
