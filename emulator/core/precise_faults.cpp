// Precise synchronous faults. unicorn runs with its virtual TLB, filled by the access gate: an
// access the gate refuses stops the CPU with PC at the faulting instruction and nothing of that
// instruction done (the instructions before it in the block have run). That instruction then
// runs once more alone with every access let through ("the probe"), so that the MMIO models,
// the bit-band alias and unicorn's unmapped-memory hooks decide and describe the fault exactly
// as they did before; its registers are put back unless the fault is a buffered store's
// (IMPRECISERR), which the core takes once the store has retired. Every TLB entry the probe
// made is flushed after it, as is every entry whose device has lost its clock since its fill.
#include <algorithm>

#include "core/cycle_model.h"
#include "core/machine.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

bool TlbFillHook(uc_engine*, std::uint64_t vaddr, uc_mem_type type, uc_tlb_entry* entry,
                 void* user) {
  static_cast<Machine*>(user)->on_tlb_fill(static_cast<std::uint32_t>(vaddr), type, *entry);
  return true;
}

}  // namespace

static_assert(AccessGate::kRead == UC_PROT_READ && AccessGate::kWrite == UC_PROT_WRITE &&
              AccessGate::kExecute == UC_PROT_EXEC);

void Machine::install_access_gate() {
  uc_engine* engine = cpu_->engine();
  if (uc_ctl_tlb_mode(engine, UC_TLB_VIRTUAL) != UC_ERR_OK) {
    throw CpuError("select unicorn's virtual TLB", UC_ERR_ARG);
  }
  cpu_->add_hook(UC_HOOK_TLB_FILL, reinterpret_cast<void*>(&TlbFillHook), this);
  uc_context* context = nullptr;
  if (const uc_err err = uc_context_alloc(engine, &context); err != UC_ERR_OK) {
    throw CpuError("allocate a CPU context", err);
  }
  probe_context_.reset(context);
}

void Machine::on_tlb_fill(std::uint32_t page, uc_mem_type type, uc_tlb_entry& entry) {
  entry.paddr = page;
  if (probing_) {
    entry.perms = UC_PROT_ALL;  // every access reaches the models and unicorn's own checks
    return;
  }
  const std::uint32_t permissions = gate_.permissions(page);
  entry.perms = static_cast<uc_prot>(permissions);
  const std::uint32_t needed = type == UC_MEM_WRITE  ? AccessGate::kWrite
                               : type == UC_MEM_READ ? AccessGate::kRead
                                                     : AccessGate::kExecute;
  if ((permissions & needed) == 0) {
    access_refused_ = true;  // unicorn stops now (fills after it, for its `until`, are granted)
  }
}

void Machine::flush_tlb() {
  uc_ctl_flush_tlb(cpu_->engine());
  gate_.forget_grants();
}

bool Machine::attend_refused_access(uc_err err) {
  if (execute_never_fetch_) {
    // As the Cortex-M memory map has it: a MemManage fault, or an exception return when the
    // address lies in the EXC_RETURN range. PC is at the address fetched.
    execute_never_fetch_ = false;
    on_interrupt(3);
    pc_ = cpu_->reg(UC_ARM_REG_PC);
    return true;
  }
  if (err != UC_ERR_EXCEPTION || !access_refused_) {
    return false;
  }
  access_refused_ = false;
  const std::uint32_t pc = cpu_->reg(UC_ARM_REG_PC) & ~1u;
  // The faulting instruction and those after it in its block did not run.
  if (current_ != nullptr && pc >= current_->address && pc < current_->fallthrough) {
    const auto& offsets = current_->insn_offsets;
    const auto ran = static_cast<std::uint32_t>(
        std::lower_bound(offsets.begin(), offsets.end(), pc - current_->address) - offsets.begin());
    const std::uint32_t not_run = current_->instructions - ran;
    instructions_ -= not_run;
    cycles_ -= not_run * cycle_model::kPerInstruction;
  }
  check_stack(false);
  prev_ = nullptr;
  current_ = nullptr;
  pc_ = pc;
  if (pending_fault_) {
    // A fault found earlier in the block (none is expected): it comes first, at this point.
    const PendingFault fault = *pending_fault_;
    pending_fault_.reset();
    raise_fault(fault.number, fault.cfsr, fault.hfsr, pc, fault.detail,
                fault.has_address ? std::optional<std::uint32_t>(fault.address) : std::nullopt);
    pc_ = cpu_->reg(UC_ARM_REG_PC);
    return true;
  }
  probe_refused_instruction(pc);
  return true;
}

void Machine::probe_refused_instruction(std::uint32_t pc) {
  uc_engine* engine = cpu_->engine();
  std::uint8_t first[2] = {};
  cpu_->read(pc, first);
  const auto halfword = static_cast<std::uint16_t>(first[0] | first[1] << 8);
  const std::uint32_t next = pc + (IsWideThumb(halfword) ? 4u : 2u);
  uc_context_save(engine, probe_context_.get());
  // The translation must end after this one instruction: drop those that hold it, before and
  // after, as for an instruction step.
  uc_ctl_remove_cache(engine, pc, next);
  probing_ = true;
  fp_registers_.reset();  // the instruction probed may be an FP one
  probe_blocks_ = 0;
  attention_ = 0;  // every block hook goes to on_block, which lets only this one run
  const uc_err err = cpu_->start(pc, next);
  probing_ = false;
  uc_ctl_remove_cache(engine, pc, next);
  flush_tlb();
  const std::uint32_t after = cpu_->reg(UC_ARM_REG_PC) & ~1u;
  auto count_it = [this, after, next] {
    instructions_ += 1;
    cycles_ +=
        cycle_model::kPerInstruction + (after != next ? cycle_model::kPerTakenBranch : Cycles{0});
  };
  if (!pending_fault_) {
    if (err == UC_ERR_OK) {
      count_it();  // the access did not fault after all (the page holds a hole elsewhere)
      pc_ = after;
      return;
    }
    uc_context_restore(engine, probe_context_.get());
    pc_ = pc;
    error_ = "CPU stopped at " + HexWord(pc) + " on an access it refused: " + uc_strerror(err);
    stop_reason_ = StopReason::Error;
    return;
  }
  const PendingFault fault = *pending_fault_;
  pending_fault_.reset();
  std::uint32_t return_address = pc;
  if ((fault.cfsr & fault::kImpreciserr) != 0) {
    count_it();  // a buffered store: it has retired when its bus error comes back
    return_address = after;
  } else {
    uc_context_restore(engine, probe_context_.get());
  }
  raise_fault(fault.number, fault.cfsr, fault.hfsr, return_address, fault.detail,
              fault.has_address ? std::optional<std::uint32_t>(fault.address) : std::nullopt);
  pc_ = cpu_->reg(UC_ARM_REG_PC);
}

}  // namespace quorvel::sim
