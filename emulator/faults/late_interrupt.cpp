// The late-interrupt fault: a read hook on `sum`, the hold, and the scheduled hand-over.
#include "faults/late_interrupt.h"

#include <unicorn/unicorn.h>

namespace quorvel::sim {
namespace {

void SumReadHook(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
  static_cast<LateInterrupt*>(user)->on_sum_read();
}

}  // namespace

bool LateInterrupt::attach(Machine& machine) {
  const auto sum = machine.image().find_symbol("sum");
  if (!sum) {
    return false;
  }
  machine_ = &machine;
  machine.cpu().add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&SumReadHook), this,
                         sum->address, sum->address + 3);
  machine.set_instruction_steps(true);
  return true;
}

void LateInterrupt::on_sum_read() {
  // The handler reads sum too (to add to it); only the loop's read, in thread mode, counts.
  if (pending_ || (machine_->cpu().reg(UC_ARM_REG_IPSR) & 0x1FFu) != 0) {
    return;
  }
  pending_ = true;
  hold_.hold();
  machine_->clock().schedule_at(machine_->cycles() + delay_, [this] {
    pending_ = false;
    ++handovers_;
    hold_.release();
  });
}

}  // namespace quorvel::sim
