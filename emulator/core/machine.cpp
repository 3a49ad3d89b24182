// Run loop, counting and the memory map of the emulated core. Exception entry and return live
// in exceptions.cpp. All unicorn callbacks land here through the C trampolines below.
#include "core/machine.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/cycle_model.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kPeripheralBase = MmioPages::kBase;
constexpr std::uint32_t kPeripheralSize = MmioPages::kSize;
// System control, the only block whose register writes gate other blocks' clocks.
constexpr std::uint32_t kSystemControl = 0x400FE000u;
constexpr std::uint32_t kSystemControlSize = 0x1000u;
// Normal runs never reach this address: it lies in the EXC_RETURN range, whose fetch unicorn
// reports as an interrupt first.
constexpr std::uint32_t kNoUntil = 0xFFFFFFFEu;

Machine& Self(void* user) { return *static_cast<Machine*>(user); }

std::uint32_t TlbPageSize(const Cpu& cpu) {
  std::uint32_t size = 0;
  if (uc_ctl_get_page_size(cpu.engine(), &size) != UC_ERR_OK || size == 0 || size > 0x1000 ||
      (size & (size - 1)) != 0) {
    throw CpuError("query the TLB page size", UC_ERR_ARG);
  }
  return size;
}

void BlockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Machine& machine = Self(user);
  machine.on_block_fast(static_cast<std::uint32_t>(address), size);
}
void InterruptHook(uc_engine*, std::uint32_t intno, void* user) { Self(user).on_interrupt(intno); }
bool InvalidHook(uc_engine*, void* user) { return Self(user).on_invalid_instruction(); }
bool BadAccessHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                   void* user) {
  return Self(user).on_bad_access(static_cast<int>(type), address, size);
}
// Every guest access to a peripheral comes through these two: flattened, each holds its own
// copy of the access path, with the System Control Space branch folded away.
__attribute__((flatten)) std::uint64_t PeripheralRead(uc_engine*, std::uint64_t offset,
                                                      unsigned size, void* user) {
  return Self(user).on_mmio_read(kPeripheralBase + static_cast<std::uint32_t>(offset), size, false);
}
__attribute__((flatten)) void PeripheralWrite(uc_engine*, std::uint64_t offset, unsigned size,
                                              std::uint64_t value, void* user) {
  Self(user).on_mmio_write(kPeripheralBase + static_cast<std::uint32_t>(offset), size,
                           static_cast<std::uint32_t>(value), false);
}
std::uint64_t ScsRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return Self(user).on_mmio_read(scs::kBase + static_cast<std::uint32_t>(offset), size, true);
}
void ScsWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  Self(user).on_mmio_write(scs::kBase + static_cast<std::uint32_t>(offset), size,
                           static_cast<std::uint32_t>(value), true);
}

}  // namespace

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::None:
      return "none";
    case StopReason::TimeLimit:
      return "duration";
    case StopReason::Requested:
      return "requested";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::AddressReached:
      return "address";
    case StopReason::Parked:
      return "parked";
    case StopReason::Lockup:
      return "lockup";
    case StopReason::WaitingForever:
      return "waiting_forever";
    case StopReason::Error:
      return "error";
  }
  return "unknown";
}

Machine::Machine(const ElfImage& image, Diagnostics& diagnostics, MachineOptions options)
    : image_(image),
      diagnostics_(diagnostics),
      options_(options),
      cpu_(std::make_unique<Cpu>()),
      clock_(options.reset_clock_hz),
      gate_(pages_, TlbPageSize(*cpu_)),
      blocks_([this](std::uint32_t address,
                     std::span<std::uint8_t> out) { return cpu_->read(address, out); },
              [this](BlockInfo& block) {
                scan_traps(block);
                mark_attention(block);
              }),
      skipper_(*cpu_, diagnostics_),
      hookless_(*cpu_) {
  stack_.on_overflow = [this](std::uint32_t address, std::uint32_t pc, std::uint32_t sp,
                              bool frame) {
    if (on_stack_overflow) {
      on_stack_overflow(address, pc, sp, frame);
    }
  };
  scs_ = std::make_unique<SystemControlSpace>(exceptions_, clock_, diagnostics_,
                                              static_cast<ScsHost&>(*this));
  clock_.watch_schedules(&attention_);
  install_access_gate();
  // Flash the image does not program reads as erased (all ones), as on the chip.
  flash_host_ = cpu_->map_ram_host(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, 0xFF);
  sram_host_ = cpu_->map_ram_host(kSram.base, kSram.size, UC_PROT_ALL);
  cpu_->map_mmio(kPeripheralBase, kPeripheralSize, PeripheralRead, PeripheralWrite, this);
  cpu_->map_mmio(scs::kBase, 0x1000, ScsRead, ScsWrite, this);
  map_bit_band();
  for (const ImageSegment& segment : image_.segments()) {
    cpu_->write(segment.address, segment.bytes);
  }
  const uc_hook block_hook =
      cpu_->add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&BlockHook), this);
  cpu_->add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&InterruptHook), this);
  cpu_->add_hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&InvalidHook), this);
  cpu_->add_hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&BadAccessHook),
                 this);
  hookless_.use_hook(block_hook);
}

Machine::~Machine() = default;

void Machine::attach(MmioDevice& device) {
  pages_.attach(device);
  devices_.push_back(&device);
}

void Machine::set_peripheral_clocks(const PeripheralClocks* clocks) {
  peripheral_clocks_ = clocks;
  follow_clock_frequency();
}

void Machine::watch_stack(std::uint32_t low, std::uint32_t high) {
  if (low >= high) {
    return;
  }
  stack_.watch(low, high);
  stack_watched_ = true;
}

std::optional<std::uint32_t> Machine::stack_low_water() const { return stack_.low_water(); }

void Machine::measure_stack(bool completed) {
  stack_check_ = false;
  if (!completed || current_ == nullptr) {
    return;  // which of its stores ran is not known; a frame written now is counted instead
  }
  const std::uint32_t sp = cpu_->reg(UC_ARM_REG_SP);
  const auto lowest =
      static_cast<std::uint32_t>(sp + static_cast<std::uint32_t>(current_->stack_store_low));
  stack_.reached(lowest, current_->address, sp);
}

std::uint8_t* Machine::host_memory(std::uint32_t address, std::uint32_t length) const {
  if (kSram.contains(address, length)) {
    return sram_host_ + (address - kSram.base);
  }
  if (kFlash.contains(address, length)) {
    return flash_host_ + (address - kFlash.base);
  }
  return nullptr;
}

// Exception frames go straight into the SRAM buffer, unless code has been translated from
// SRAM: then unicorn must see the write, to drop translations it overwrites.
bool Machine::write_frame(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (blocks_.has_sram_code() || !kSram.contains(address, length)) {
    return cpu_->write(address, bytes);
  }
  std::copy(bytes.begin(), bytes.end(), sram_host_ + (address - kSram.base));
  return true;
}

void Machine::reset() {
  std::uint32_t sp = 0;
  std::uint32_t pc = 0;
  cpu_->read_u32(scs_->vtor(), sp);
  cpu_->read_u32(scs_->vtor() + 4, pc);
  cpu_->set_reg(UC_ARM_REG_MSP, sp & ~3u);
  cpu_->set_reg(UC_ARM_REG_SP, sp & ~3u);
  pc_ = pc & ~1u;
  cpu_->set_reg(UC_ARM_REG_PC, pc | 1u);
  if ((pc & 1u) == 0) {
    // EPSR.T comes from bit 0 of the vector: the first fetch in ARM state is an INVSTATE
    // UsageFault, which is disabled at reset and so escalates to HardFault.
    raise_fault(exc::kUsageFault, fault::kInvstate, 0, pc_,
                "the reset vector " + HexWord(pc) + " lacks the Thumb bit");
    pc_ = cpu_->reg(UC_ARM_REG_PC) & ~1u;
  }
}

void Machine::run_parked_while(const std::function<bool()>& busy) {
  if (stop_reason_ != StopReason::Parked && stop_reason_ != StopReason::Lockup) {
    return;
  }
  // Locked up, the core executes nothing; parked, it goes round its loop.
  const std::uint32_t loop = stop_reason_ == StopReason::Parked ? parked_loop_instructions_ : 0;
  const Cycles per_round = loop * cycle_model::kPerInstruction + cycle_model::kPerTakenBranch;
  while (busy()) {
    const Cycles next = clock_.next_event_time();
    if (next == kNever || next > stop_limit_) {
      break;
    }
    if (next > cycles_) {
      const Cycles rounds = (next - cycles_ + per_round - 1) / per_round;
      instructions_ += rounds * loop;
      skipped_instructions_ += rounds * loop;
      cycles_ += rounds * per_round;
    }
    clock_.advance_to(cycles_);
    clock_.run_due(cycles_);
    follow_clock_frequency();
  }
  clock_.advance_to(cycles_);
}

void Machine::request_stop() {
  deferred_stop_ = StopReason::Requested;
  attention_ = 0;
}

void Machine::stop_at(std::uint32_t address) {
  address &= ~1u;
  stop_addresses_.insert(address);
  blocks_.for_each([this, address](BlockInfo& block) {
    if (block.address == address) {
      mark_attention(block);
    }
  });
}

void Machine::remove_stop(std::uint32_t address) {
  address &= ~1u;
  stop_addresses_.erase(address);
  blocks_.for_each([this, address](BlockInfo& block) {
    if (block.address == address) {
      mark_attention(block);
    }
  });
}

void Machine::set_pc(std::uint32_t address) {
  pc_ = address & ~1u;
  cpu_->set_reg(UC_ARM_REG_PC, address | 1u);
  prev_ = nullptr;     // no branch of the block before leads here
  step_from_.reset();  // a cut planned for the block at the old PC
  nocp_at_.reset();
}

void Machine::on_reach(std::uint32_t address, std::function<void()> action) {
  reach_actions_.emplace_back(address & ~1u, std::move(action));
  blocks_.for_each([this](BlockInfo& block) { mark_attention(block); });
}

void Machine::set_instruction_steps(bool on) {
  instruction_steps_ = on;
  blocks_.for_each([this](BlockInfo& block) { mark_attention(block); });
  attention_ = 0;
}

void Machine::clear_stops() {
  stop_addresses_.clear();
  blocks_.for_each([this](BlockInfo& block) { mark_attention(block); });
}

void Machine::mark_attention(BlockInfo& block) const {
  // The endless-wait check looks at polling loops only: a delay loop run with --no-skip stays
  // on the fast path. A polling loop is looked at only when it follows itself: entered from
  // elsewhere, it must go round once before either could act.
  const bool loop = block.loop == LoopKind::SelfBranch || block.endless ||
                    (options_.skip_loops && block.loop == LoopKind::CountDown);
  block.attention_when_repeated =
      block.loop == LoopKind::Poll && (options_.skip_loops || options_.stop_on_endless_wait);
  const std::uint32_t ccr = scs_->ccr();
  block.trap_site =
      traps_.has_live_site(block, ccr) || traps_.live_site_at(block.address, ccr) != nullptr;
  const bool attended =
      loop || block.first_fp_index >= 0 || block.trap_site ||
      (instruction_steps_ && block.loop == LoopKind::None && block.instructions > 1) ||
      stop_addresses_.contains(block.address) ||
      std::any_of(reach_actions_.begin(), reach_actions_.end(),
                  [&block](const auto& action) { return action.first == block.address; });
  block.hookless_loop = !attended && may_run_hookless(block);
  block.needs_attention = attended;
  block.slow_entry = {attended || block.hookless_loop, attended || block.attention_when_repeated};
  // What the slow path looks at after the stop addresses, all of it per block.
  block.block_checks = block.trap_site || block.first_fp_index >= 0 ||
                       block.loop != LoopKind::None || block.endless ||
                       (instruction_steps_ && block.instructions > 1);
}

// Out of line, as on_block is: the fast path keeps no stack frame for the SP read.
__attribute__((noinline)) void Machine::enter_after_stack_check(std::uint32_t address,
                                                                std::uint32_t size,
                                                                BlockInfo& block, Cycles now) {
  measure_stack(true);
  // What an overflow report did (a stop asked for, a stop address set) is seen at this boundary.
  if (now >= attention_ || block.slow_entry[static_cast<std::size_t>(&block == prev_)]) {
    on_block(address, size, &block);
    return;
  }
  enter_block(block, now);
}

// Every block whose entry on_block_fast could not handle: decoding, attention, the slow path.
// Kept out of line so that the fast path needs no stack frame.
__attribute__((noinline)) void Machine::on_block(std::uint32_t address, std::uint32_t size,
                                                 BlockInfo* found) {
  if (probing_) [[unlikely]] {
    if (probe_blocks_++ != 0) {
      cpu_->stop();  // the refused instruction branched: only it may run
    }
    return;
  }
  if (hookless_.active() && !end_hookless(address)) [[unlikely]] {
    return;  // cut short before an event: the core goes back to the loop, this block waits
  }
  check_stack(true);
  BlockInfo& block = found != nullptr ? *found : blocks_.at(address, size);
  const BlockInfo* prev = prev_;
  Cycles now = cycles_;
  if (prev != nullptr) {
    now += static_cast<Cycles>(prev->ends_in_branch & (address != prev->not_taken_at)) *
           cycle_model::kPerTakenBranch;
  }
  if (now >= attention_ || block.needs_attention ||
      (block.attention_when_repeated && prev == &block)) [[unlikely]] {
    cycles_ = now;
    prev_ = nullptr;
    if (!slow_block(block, prev)) {
      current_ = nullptr;
      return;  // the block did not run: an exception was taken or the run stops here
    }
    now = cycles_;
  }
  enter_block(block, now);
  if (block.hookless_loop) [[unlikely]] {
    begin_hookless(block);
  }
}

void Machine::stop_emulation(StopReason reason) {
  if (stop_reason_ == StopReason::None) {
    stop_reason_ = reason;
  }
  emu_stopped_ = true;
  cpu_->stop();
}

// Everything that may happen at a block boundary, in order: due events, stops, faults found
// during the previous block, pending exceptions, stop addresses, FP access, parking, skipping.
// Events run here, inside the block hook: unicorn goes on with the block unless one of them
// leads to an exception or a stop.
__attribute__((noinline)) bool Machine::slow_block(BlockInfo& block, const BlockInfo* prev) {
  if (block.first_fp_index >= 0) {
    fp_registers_.reset();  // the block may change them
  }
  settle_basepri();
  bool events_ran = false;
  for (;;) {
    clock_.advance_to(cycles_);
    if (clock_.next_event_time() <= cycles_) {
      clock_.run_due(cycles_);
      events_ran = true;
      skipper_.note_host_writes(cycles_);
      follow_clock_frequency();
    }
    follow_deadline();
    if (deferred_stop_) {
      const StopReason reason = *deferred_stop_;
      deferred_stop_.reset();
      stop_emulation(reason);
      return false;
    }
    if (pending_chip_reset_) {
      emu_stopped_ = true;  // the run loop resets the chip with unicorn stopped
      cpu_->stop();
      return false;
    }
    if (cycles_ >= stop_limit_) {
      stop_emulation(StopReason::TimeLimit);
      return false;
    }
    if (pending_fault_) {
      const PendingFault fault = *pending_fault_;
      pending_fault_.reset();
      raise_fault(fault.number, fault.cfsr, fault.hfsr, block.address, fault.detail,
                  fault.has_address ? std::optional<std::uint32_t>(fault.address) : std::nullopt);
      return false;
    }
    if (take_pending(block.address)) {
      return false;
    }
    if (!reach_actions_.empty()) {
      for (std::size_t i = 0; i < reach_actions_.size(); ++i) {
        if (reach_actions_[i].first == block.address) {
          auto action = std::move(reach_actions_[i].second);
          reach_actions_.erase(reach_actions_.begin() + static_cast<std::ptrdiff_t>(i));
          mark_attention(block);
          action();
          break;
        }
      }
    }
    if (!stop_addresses_.empty() && stop_addresses_.contains(block.address)) {
      stop_emulation(StopReason::AddressReached);
      return false;
    }
    if (!block.block_checks) [[likely]] {
      break;
    }
    if (block.trap_site && attend_trap_site(block)) {
      return false;
    }
    if (block.first_fp_index >= 0 && !nocp_prefix_run_ && !scs_->fpu_accessible(privileged())) {
      const std::uint32_t fp_address =
          block.address + block.insn_offsets[static_cast<std::size_t>(block.first_fp_index)];
      if (block.first_fp_index > 0) {
        // The instructions before the FP one must run: stop here and run them alone.
        nocp_at_ = fp_address;
        emu_stopped_ = true;
        cpu_->stop();
        return false;
      }
      if (ConditionPasses(cpu_->reg(UC_ARM_REG_XPSR))) {
        raise_fault(exc::kUsageFault, fault::kNocp, 0, fp_address,
                    "floating-point instruction while CPACR denies CP10/CP11");
        return false;
      }
      if (block.instructions > 1) {
        // Condition failed in an IT block: it does nothing. It runs alone, so that an FP
        // instruction after it in this block gets its own check.
        step_from_ = block.address;
        emu_stopped_ = true;
        cpu_->stop();
        return false;
      }
    }
    if (instruction_steps_ && block.loop == LoopKind::None && block.instructions > 1) {
      // Run its first instruction alone: run_until cuts the block after it.
      step_from_ = block.address;
      emu_stopped_ = true;
      cpu_->stop();
      return false;
    }
    if ((block.loop == LoopKind::SelfBranch || block.endless) && current_exception() != 0) {
      parked_loop_instructions_ = block.instructions;
      park(current_exception());
      return false;
    }
    // Whether a polling loop's round just gone repeats, asked once a pass: each asking repeats
    // its register reads from the host side.
    std::optional<bool> repeats;
    if (options_.stop_on_endless_wait && block.loop == LoopKind::Poll &&
        waits_forever(block, prev, events_ran, repeats)) {
      stop_emulation(StopReason::WaitingForever);
      return false;
    }
    if (options_.skip_loops && block.loop != LoopKind::None) {
      const Cycles target = std::min(clock_.next_event_time(), stop_limit_);
      if (const auto advance =
              skipper_.skip(block, cycles_, target, prev, block_start_, events_ran, &repeats)) {
        instructions_ += advance->instructions;
        skipped_instructions_ += advance->instructions;
        cycles_ += advance->cycles;
        continue;  // time moved: deliver what fell due
      }
    }
    break;
  }
  refresh_attention();
  return true;
}

void Machine::refresh_attention() {
  follow_deadline();
  attention_ = std::min(clock_.next_event_time(), stop_limit_);
  if (deferred_stop_ || pending_fault_ || pending_chip_reset_ || basepri_write_) {
    attention_ = 0;
    return;
  }
  // An exception held back only by PRIMASK, FAULTMASK or BASEPRI is taken as soon as the mask
  // drops, which the CPU does without telling us: look at every block boundary meanwhile.
  const unsigned pending = exceptions_.highest_pending();
  if (pending != 0 && exceptions_.group_priority(pending) < execution_priority_unmasked()) {
    attention_ = 0;
  }
}

void Machine::follow_clock_frequency() {
  if (peripheral_clocks_ != nullptr) {
    const std::uint32_t hz = peripheral_clocks_->system_clock_hz();
    if (hz != 0 && hz != clock_.frequency()) {
      clock_.set_frequency(hz);
    }
  }
}

Cycles Machine::access_cycle() {
  if (current_ == nullptr || current_->memory_insns.empty()) {
    return cycles_;
  }
  const auto& memory = current_->memory_insns;
  if (cursor_start_ != block_start_) {
    cursor_start_ = block_start_;  // the first access of this run of the block
    access_cursor_ = 0;
  }
  const std::size_t index = std::min<std::size_t>(access_cursor_, memory.size() - 1);
  ++access_cursor_;
  return block_start_ + memory[index] * cycle_model::kPerInstruction;
}

std::uint32_t Machine::on_mmio_read(std::uint32_t address, unsigned size, bool scs_space) {
  clock_.advance_to(access_cycle());
  std::uint32_t offset = address - scs::kBase;
  MmioDevice* device = scs_space ? scs_.get() : pages_.device_at(address, offset);
  if (device == nullptr || !device->clocked()) [[unlikely]] {
    refuse_access(address, device, false);
    return 0;
  }
  return skipper_.read(*device, offset, size, current_, block_start_, cycles_);
}

// A read or write that no clocked device answers: a bus fault at the next block boundary
// (precise for a read, imprecise for a buffered write). Kept out of the access path, so that
// the common case builds no message and needs no stack frame for one.
__attribute__((noinline, cold)) void Machine::refuse_access(std::uint32_t address,
                                                            const MmioDevice* device, bool write) {
  attention_ = 0;
  if (device == nullptr) {
    report_unmodelled(address);
  }
  if (pending_fault_) {
    return;
  }
  const std::string what = (write ? "write to " : "read of ") + HexWord(address) + ": " +
                           (device == nullptr ? std::string("no device")
                                              : std::string(device->name()) + " is not clocked");
  if (write) {
    // Writes are buffered on the core: the fault is imprecise and carries no address.
    pending_fault_ = PendingFault{exc::kBusFault, fault::kImpreciserr, 0, address, false, what};
  } else {
    pending_fault_ =
        PendingFault{exc::kBusFault, fault::kPreciserr | fault::kBfarvalid, 0, address, true, what};
  }
}

void Machine::on_mmio_write(std::uint32_t address, unsigned size, std::uint32_t value,
                            bool scs_space) {
  clock_.advance_to(access_cycle());
  note_change();
  std::uint32_t offset = address - scs::kBase;
  MmioDevice* device = scs_space ? scs_.get() : pages_.device_at(address, offset);
  if (device == nullptr || !device->clocked()) [[unlikely]] {
    refuse_access(address, device, true);
    return;
  }
  if (on_peripheral_write && !scs_space) {
    on_peripheral_write(address, size, value);
  }
  device->write(offset, size, value);
  if (address - kSystemControl < kSystemControlSize) {
    follow_clock_gating();  // clocks of peripherals are gated there (RCGC, SRCR, GPIOHBCTL)
  }
  // A new clock frequency moves the end of the run. Events the write scheduled, interrupt
  // lines, NVIC changes and stop requests lower attention_ themselves.
  follow_clock_frequency();
  follow_deadline();
  attention_ = std::min(attention_, stop_limit_);
}

bool Machine::on_bad_access(int type, std::uint64_t address, int size) {
  const auto a = static_cast<std::uint32_t>(address);
  (void)size;
  switch (static_cast<uc_mem_type>(type)) {
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      if (!AccessGate::executable(a)) {
        execute_never_fetch_ = true;
        break;
      }
      pending_fault_ = PendingFault{
          exc::kBusFault, fault::kIbuserr, 0, a, false, "instruction fetch from " + HexWord(a)};
      break;
    case UC_MEM_WRITE_PROT:
      pending_fault_ = PendingFault{exc::kBusFault, fault::kPreciserr | fault::kBfarvalid, 0, a,
                                    true,           "write to flash at " + HexWord(a)};
      break;
    case UC_MEM_WRITE_UNMAPPED:
      pending_fault_ = PendingFault{exc::kBusFault, fault::kPreciserr | fault::kBfarvalid, 0, a,
                                    true,           "write to unmapped " + HexWord(a)};
      break;
    default:
      pending_fault_ = PendingFault{exc::kBusFault, fault::kPreciserr | fault::kBfarvalid, 0, a,
                                    true,           "read of unmapped " + HexWord(a)};
      break;
  }
  return false;
}

bool Machine::on_invalid_instruction() {
  const std::uint32_t pc = cpu_->reg(UC_ARM_REG_PC);
  std::uint8_t before[4] = {};
  cpu_->read(pc - 4, before);
  const auto hw_prev = static_cast<std::uint16_t>(before[2] | before[3] << 8);
  const auto hw_wide1 = static_cast<std::uint16_t>(before[0] | before[1] << 8);
  if (hw_prev == 0xBF20u || (hw_wide1 == 0xF3AFu && hw_prev == 0x8002u)) {
    return true;  // WFE: a hint, PC is already past it
  }
  const bool inside = current_ != nullptr && pc >= current_->address && pc < current_->fallthrough;
  if (inside) {
    // The undefined instruction ends its block and did not execute: uncount it.
    instructions_ -= 1;
    cycles_ -= cycle_model::kPerInstruction;
    prev_ = nullptr;
    pending_fault_ = PendingFault{exc::kUsageFault,
                                  fault::kUndefinstr,
                                  0,
                                  pc,
                                  false,
                                  "undefined instruction at " + HexWord(pc)};
  } else {
    pending_fault_ =
        PendingFault{exc::kUsageFault,
                     fault::kInvstate,
                     0,
                     pc,
                     false,
                     "execution in ARM state (branch to even address " + HexWord(pc) + ")"};
  }
  return false;
}

void Machine::handle_start_error(uc_err err) {
  if (attend_refused_access(err)) {
    return;
  }
  check_stack(false);  // the block stopped part-way
  prev_ = nullptr;
  current_ = nullptr;
  if (pending_fault_) {
    const PendingFault fault = *pending_fault_;
    pending_fault_.reset();
    std::uint32_t return_address = pc_;
    if (fault.cfsr & (fault::kIbuserr | fault::kUndefinstr | fault::kInvstate)) {
      return_address = fault.address;
    }
    raise_fault(fault.number, fault.cfsr, fault.hfsr, return_address, fault.detail,
                fault.has_address ? std::optional<std::uint32_t>(fault.address) : std::nullopt);
    pc_ = cpu_->reg(UC_ARM_REG_PC);
    return;
  }
  error_ = std::string("CPU stopped at ") + HexWord(pc_) + ": " + uc_strerror(err);
  stop_reason_ = StopReason::Error;
}

void Machine::run_nocp_prefix() {
  const std::uint32_t fp_address = *nocp_at_;
  const std::uint32_t start = pc_;
  nocp_at_.reset();
  uc_ctl_remove_cache(cpu_->engine(), start, fp_address + 4);
  nocp_prefix_run_ = true;
  const uc_err err = cpu_->start(start, fp_address);
  nocp_prefix_run_ = false;
  uc_ctl_remove_cache(cpu_->engine(), start, fp_address + 4);
  pc_ = cpu_->reg(UC_ARM_REG_PC);
  if (stop_reason_ != StopReason::None) {
    return;
  }
  if (err != UC_ERR_OK) {
    handle_start_error(err);
    return;
  }
  prev_ = nullptr;
  if (pc_ == fp_address && ConditionPasses(cpu_->reg(UC_ARM_REG_XPSR))) {
    raise_fault(exc::kUsageFault, fault::kNocp, 0, fp_address,
                "floating-point instruction while CPACR denies CP10/CP11");
    pc_ = cpu_->reg(UC_ARM_REG_PC);
  }
}

void Machine::idle() {
  Cycles target = std::min(clock_.next_event_time(), stop_limit_);
  if (target == kNever) {
    error_ = "WFI with no event and no time limit to wake the core";
    stop_reason_ = StopReason::Error;
    return;
  }
  cycles_ = std::max(cycles_, target);
  prev_ = nullptr;
}

StopReason Machine::run_until_seconds(double seconds) {
  deadline_seconds_ = seconds;
  deadline_frequency_ = clock_.frequency_changes();
  const StopReason reason = run_until(clock_.cycle_at_seconds(seconds));
  deadline_seconds_.reset();
  return reason;
}

StopReason Machine::run_until(Cycles limit) {
  stop_limit_ = limit;
  if (report_) {
    // Parked or locked up: nothing runs again until a reset of the whole board.
    stop_reason_ = report_->reason == "parked" ? StopReason::Parked : StopReason::Lockup;
    return stop_reason_;
  }
  stop_reason_ = StopReason::None;
  // Registers and memory may have been changed from outside since the last run.
  note_change();
  fp_registers_.reset();
  skipper_.sync_host_writes();
  while (stop_reason_ == StopReason::None) {
    follow_deadline();
    if (deferred_stop_) {
      stop_reason_ = *deferred_stop_;
      deferred_stop_.reset();
      break;
    }
    if (pending_chip_reset_) {
      perform_chip_reset(*pending_chip_reset_);
      continue;
    }
    if (cycles_ >= stop_limit_) {
      clock_.advance_to(cycles_);
      clock_.run_due(cycles_);
      stop_reason_ = StopReason::TimeLimit;
      break;
    }
    follow_clock_gating();  // devices changed from outside, or by a chip reset
    refresh_attention();
    emu_stopped_ = false;
    // One instruction alone (instruction steps): unicorn ends a block it translates at `until`;
    // blocks cached without that cut are dropped before, and the cut ones after.
    const std::optional<std::uint32_t> stepping = step_from_;
    std::uint32_t until = kNoUntil;
    if (stepping) {
      step_from_.reset();
      std::uint8_t first[2] = {};
      cpu_->read(*stepping, first);
      const unsigned halfword = first[0] | (static_cast<unsigned>(first[1]) << 8);
      until = *stepping + ((halfword & 0xF800u) >= 0xE800u ? 4u : 2u);
      uc_ctl_remove_cache(cpu_->engine(), *stepping, until + 4);
    }
    const uc_err err = cpu_->start(pc_, until);
    pc_ = cpu_->reg(UC_ARM_REG_PC);
    if (hookless_.active()) [[unlikely]] {
      end_hookless_at_stop();
    }
    if (err == UC_ERR_OK) {
      check_stack(true);  // the last block ran to its end (WFI, a step, a stop)
    }
    settle_basepri();
    if (stepping) {
      uc_ctl_remove_cache(cpu_->engine(), *stepping, until + 4);
    }
    if (stop_reason_ != StopReason::None) {
      break;
    }
    if (err != UC_ERR_OK) {
      handle_start_error(err);
      continue;
    }
    if (nocp_at_) {
      run_nocp_prefix();
      continue;
    }
    if (trap_cut_at_) {
      run_trap_prefix();
      continue;
    }
    if (emu_stopped_ || (stepping && pc_ == until)) {
      continue;
    }
    // unicorn came back on its own: WFI. Let time pass to the next event.
    std::uint8_t before[4] = {};
    cpu_->read(pc_ - 4, before);
    const auto hw = static_cast<std::uint16_t>(before[2] | before[3] << 8);
    const auto hw_wide1 = static_cast<std::uint16_t>(before[0] | before[1] << 8);
    if (hw != 0xBF30u && !(hw_wide1 == 0xF3AFu && hw == 0x8003u)) {
      error_ = "CPU stopped for no known reason at " + HexWord(pc_);
      stop_reason_ = StopReason::Error;
      break;
    }
    idle();
  }
  clock_.advance_to(cycles_);
  return stop_reason_;
}

// A peripheral address no model answers: on the chip a peripheral may well be there (this
// board models only some of them), so the user hears of it once per 4 KiB block.
void Machine::report_unmodelled(std::uint32_t address) {
  const std::uint32_t block = address & ~0xFFFu;
  if (unmodelled_blocks_.insert(block).second) {
    diagnostics_.guest_error("MMIO", "no peripheral model answers at " + HexWord(block) +
                                         " (first access " + HexWord(address) +
                                         "): the access bus-faults");
  }
}

unsigned Machine::current_exception() const { return cpu_->reg(UC_ARM_REG_IPSR) & 0x1FFu; }

void Machine::reset_requested() { reset_chip(ResetCause::Software); }

void Machine::set_irq_level(unsigned irq, bool asserted) {
  exceptions_.set_irq_line(irq, asserted);
  attention_ = 0;
}

}  // namespace quorvel::sim
