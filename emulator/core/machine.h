// The emulated TM4C123GH6PM core: unicorn CPU, memory map (flash read-only, SRAM, peripheral
// MMIO dispatched to attached devices, the System Control Space), exception entry and return,
// exact instruction and cycle counting, the virtual clock and the run loop. Invariants: every
// executed instruction is counted once (a block aborted before it runs is not counted); events
// and exceptions are delivered only at block boundaries, inside the block hook (one
// uc_emu_start runs until a stop); nothing calls uc_emu_stop or writes PC from an MMIO callback
// (work found there is done at the next block boundary). Synchronous faults are precise: an
// access that could fault is refused by the TLB (core/access_gate.h), which stops the CPU at
// its instruction; that instruction alone then runs again with the access let through, to find
// the fault the models report, and its effects are undone (precise_faults.cpp). A bus fault on
// a buffered store (IMPRECISERR) is taken right after the store, before the next instruction.
// A delay loop with nothing due meanwhile may run without the block hook (hookless_loops.h):
// its passes are counted when the next block is entered, and no boundary among them needed
// attention.
#ifndef QUORVEL_EMULATOR_CORE_MACHINE_H
#define QUORVEL_EMULATOR_CORE_MACHINE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/access_gate.h"
#include "core/block_cache.h"
#include "core/counting_diagnostics.h"
#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/elf_image.h"
#include "core/hookless_loops.h"
#include "core/instruction_traps.h"
#include "core/loop_skipper.h"
#include "core/mmio_pages.h"
#include "core/nvic.h"
#include "core/poll_exit.h"
#include "core/stack_watch.h"
#include "core/system_control_space.h"
#include "core/thumb_decode.h"
#include "core/virtual_clock.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

struct MachineOptions {
  // Skip side-effect-free busy-wait loops (delay loops, polling loops, idle `b .`) ahead to the
  // next event. Off gives the same results, only slower; tests compare the two.
  bool skip_loops = true;
  // BKPT ends the run (test images) instead of raising a HardFault as it does on a board with
  // no debugger attached.
  bool stop_on_breakpoint = false;
  std::uint32_t reset_clock_hz = 16'000'000;
  // Stop (WaitingForever) at a polling loop that nothing will ever release: it reads the same
  // as last round, and either no event is scheduled at all, or the bits its exit depends on
  // can change only through input from outside (a UART's receive side) or only through code
  // that no exception can ever run (memory), and no running watchdog could reset the chip.
  // Only for runs without host inputs (endpoints, debugger, scenario), which could still
  // change what it reads.
  bool stop_on_endless_wait = false;
  // With skip_loops off: delay loops with nothing due before they end (or before a cut made
  // for what falls due) run inside unicorn without the block hook, counted just the same
  // (core/hookless_loops.h). Off runs every pass through the block hook; tests compare the two.
  bool hookless_loops = true;
};

enum class StopReason {
  None,
  TimeLimit,       // the cycle limit of run_until was reached
  Requested,       // request_stop() from an event or observer
  Breakpoint,      // BKPT with stop_on_breakpoint
  AddressReached,  // a stop_at() address was about to run
  Parked,          // spinning in a handler loop (branch to self in handler mode)
  Lockup,          // a fault that cannot be taken
  WaitingForever,  // a polling loop that nothing will release (see wait_report())
  Error,           // the emulator could not go on (see error())
};

const char* StopReasonName(StopReason reason);

struct FaultReport {
  std::string reason;      // "parked" or "lockup: ..."
  std::string handler;     // function symbol containing PC ("" if none)
  unsigned exception = 0;  // IPSR
  std::uint32_t pc = 0;
  std::uint32_t cfsr = 0, hfsr = 0, bfar = 0, mmfar = 0;
  bool stacked_pc_valid = false;
  std::uint32_t stacked_pc = 0;  // return address of the latest entry to this exception
};

// Why the core waits forever: the loop, and what it polls.
struct WaitReport {
  std::uint32_t pc = 0;  // start of the polling loop
  std::string function;  // symbol containing it ("" if none)
  // What the loop's exit depends on: "UART0 FR RXFE (0x4000C018)" for a register (its fields
  // named from the model's register table), "memory at 0x20000100 (ready)" for SRAM.
  std::string waits_on;
  std::string why;  // why nothing will change it
};

// A fault as it is raised (before it is taken), for the event log.
struct FaultEvent {
  std::string kind;      // "bus", "usage", "memmanage", "hard", "svc", "breakpoint"
  std::string detail;    // what happened
  std::uint32_t pc = 0;  // faulting (or return) address
  std::uint32_t address = 0;
  unsigned taken = 0;  // exception number that handles it (0 for lockup)
};

class Machine final : public ChipReset, private ScsHost, private InterruptSink {
 public:
  Machine(const ElfImage& image, Diagnostics& diagnostics, MachineOptions options = {});
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Board assembly. Devices must lie in 0x40000000-0x400FFFFF and outlive the machine.
  void attach(MmioDevice& device);
  void set_peripheral_clocks(const PeripheralClocks* clocks);
  InterruptSink& interrupt_sink() { return *this; }
  // The diagnostics sink for device models: passes everything on to the one given to the
  // constructor, and lets the run loop see which register reads reported something.
  Diagnostics& diagnostics() { return diagnostics_; }
  VirtualClock& clock() { return clock_; }
  Cpu& cpu() { return *cpu_; }
  SystemControlSpace& scs() { return *scs_; }
  ExceptionState& exceptions() { return exceptions_; }
  const ElfImage& image() const { return image_; }

  // Core reset (ARMv7-M B1.5.5): MSP from word 0 of the vector table, PC from word 1.
  void reset();
  // ChipReset: a system reset at the next block boundary (or at the start of the next run):
  // `on_chip_reset` puts the devices back to their reset state, then the NVIC, the System
  // Control Space and the core registers follow and the core starts from the reset vector.
  // SRAM and virtual time go on.
  void reset_chip(ResetCause cause) override;
  std::function<void(ResetCause)> on_chip_reset;
  std::uint64_t chip_resets() const { return chip_resets_; }
  // Runs until the virtual clock reaches `limit` cycles or another stop; resumable.
  StopReason run_until(Cycles limit);
  // Runs until `seconds` of virtual time, following every change of the clock frequency.
  StopReason run_until_seconds(double seconds);
  // After a park: lets virtual time pass, the core going round its loop, through the events
  // due while `busy` holds, up to the limit of the last run.
  void run_parked_while(const std::function<bool()>& busy);
  void request_stop();
  void stop_at(std::uint32_t address);
  void remove_stop(std::uint32_t address);
  // Runs `action` once, at the block boundary where the block at `address` is about to run.
  void on_reach(std::uint32_t address, std::function<void()> action);
  // Forgets the stack depth measured so far (counting starts afresh, from main for example).
  void reset_stack_low_water() { stack_.reset_low_water(); }
  void clear_stops();
  // While on (a debugger's step), the run stops where an exception is entered, before the
  // handler's first instruction runs, as a halting debugger's step does.
  void set_stop_at_exception_entry(bool on) { stop_at_exception_entry_ = on; }
  // Fault injection: while on, every instruction outside skippable loops runs as a block of its
  // own, so that events and interrupts can arrive between any two instructions (much slower).
  void set_instruction_steps(bool on);
  bool instruction_steps() const { return instruction_steps_; }

  std::uint64_t instructions() const { return instructions_; }
  Cycles cycles() const { return cycles_; }
  std::uint64_t skipped_instructions() const { return skipped_instructions_; }
  // Delay-loop passes run inside unicorn without the block hook (counted in instructions()).
  std::uint64_t hookless_passes() const { return hookless_.passes_run(); }
  double seconds() const { return clock_.seconds_at(cycles_); }
  std::uint32_t pc() const { return pc_; }
  // Where the core goes on from (a debugger's jump); Thumb state is kept.
  void set_pc(std::uint32_t address);
  const std::optional<FaultReport>& fault_report() const { return report_; }
  const std::optional<WaitReport>& wait_report() const { return wait_report_; }
  const std::string& error() const { return error_; }

  // Lowest stack address written below `high`: the lowest store through SP of every block that
  // makes one (decoded once per block, placed by one SP read at the next block boundary) and
  // every exception frame; no memory hook. Below `low` it is an overflow.
  void watch_stack(std::uint32_t low, std::uint32_t high);
  std::optional<std::uint32_t> stack_low_water() const;

  std::function<void(const FaultEvent&)> on_fault;
  // A stack overflow, once per machine: the first store through SP below the watched region,
  // or an exception frame there, with SP. `pc` is the start of the block whose store it was,
  // or for a frame (`frame` true) the interrupted PC.
  std::function<void(std::uint32_t address, std::uint32_t pc, std::uint32_t sp, bool frame)>
      on_stack_overflow;
  // Sees every guest write to a peripheral (address, size, value) at its instruction's time;
  // for tests and traces that must know the order of register writes.
  std::function<void(std::uint32_t, unsigned, std::uint32_t)> on_peripheral_write;

  // unicorn callbacks (public for the C trampolines only)
  // Every block entry: a known block with nothing to attend to is counted here, in few
  // instructions and without calls; anything else goes to on_block with what was looked up.
  void on_block_fast(std::uint32_t address, std::uint32_t size) {
    BlockInfo* block = blocks_.find(address, size);
    if (block == nullptr || block->slow_entry[static_cast<std::size_t>(block == prev_)])
        [[unlikely]] {
      on_block(address, size, block);
      return;
    }
    Cycles now = cycles_;
    if (prev_ != nullptr) {
      now += static_cast<Cycles>(prev_->ends_in_branch & (address != prev_->not_taken_at)) *
             cycle_model::kPerTakenBranch;
    }
    if (now >= attention_) [[unlikely]] {
      on_block(address, size, block);
      return;
    }
    if (stack_check_) [[unlikely]] {
      enter_after_stack_check(address, size, *block, now);
      return;
    }
    enter_block(*block, now);
  }
  // `found`: the block at `address` with `size` when already looked up, else nullptr.
  void on_block(std::uint32_t address, std::uint32_t size, BlockInfo* found = nullptr);
  void on_interrupt(std::uint32_t intno);
  std::uint32_t on_bit_band_read(bool peripheral, std::uint32_t offset, unsigned size);
  void on_bit_band_write(bool peripheral, std::uint32_t offset, unsigned size, std::uint32_t value);
  bool on_invalid_instruction();
  bool on_bad_access(int type, std::uint64_t address, int size);
  std::uint32_t on_mmio_read(std::uint32_t address, unsigned size, bool scs_space);
  // TLB fill: the gate's permissions for `page`; an access they refuse stops the CPU.
  void on_tlb_fill(std::uint32_t page, uc_mem_type type, uc_tlb_entry& entry);
  void on_mmio_write(std::uint32_t address, unsigned size, std::uint32_t value, bool scs_space);

 private:
  // ScsHost
  unsigned current_exception() const override;
  void exception_state_changed() override { attention_ = 0; }
  void reset_requested() override;
  void trap_settings_changed() override;
  // InterruptSink
  void set_irq_level(unsigned irq, bool asserted) override;

  // Counts `block` as running from cycle `now` (the previous block's branch settled).
  void enter_block(const BlockInfo& block, Cycles now) {
    block_start_ = now;
    current_ = &block;
    prev_ = &block;
    stack_check_ = block.stores_to_stack & stack_watched_;
    instructions_ += block.instructions;
    cycles_ = now + block.instructions * cycle_model::kPerInstruction;
  }
  // The fast path's entry after a block that may have moved SP: measures it first.
  void enter_after_stack_check(std::uint32_t address, std::uint32_t size, BlockInfo& block,
                               Cycles now);
  // `prev` is the block that ran up to this boundary (nullptr after an exception or a stop).
  bool slow_block(BlockInfo& block, const BlockInfo* prev);
  // Something a polling loop could observe changed at the current cycle.
  void note_change() { skipper_.note_change(cycles_); }
  void refresh_attention();
  Cycles access_cycle();
  void stop_emulation(StopReason reason);
  void follow_clock_frequency();
  // After a block that may move SP: how deep it went. `completed`: current_ ran to its end
  // (else only SP itself counts).
  void check_stack(bool completed) {
    if (stack_check_) {
      measure_stack(completed);
    }
  }
  void measure_stack(bool completed);
  void follow_deadline() {
    if (deadline_seconds_ && deadline_frequency_ != clock_.frequency_changes()) {
      deadline_frequency_ = clock_.frequency_changes();
      stop_limit_ = clock_.cycle_at_seconds(*deadline_seconds_);
    }
  }

  // Exceptions
  bool privileged() const;
  int execution_priority() const;
  int execution_priority_unmasked() const { return exceptions_.active_priority(); }
  // Host copies of guest memory for exception frames and vectors: nullptr outside flash and
  // SRAM. Writes go through unicorn once code has been translated from SRAM.
  std::uint8_t* host_memory(std::uint32_t address, std::uint32_t length) const;
  bool write_frame(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Takes the highest pending exception if it may pre-empt; returns true when it did.
  bool take_pending(std::uint32_t return_address);
  void enter_exception(unsigned number, std::uint32_t return_address);
  void return_from_exception(std::uint32_t exc_return);
  // Raises a synchronous fault: to its own handler when enabled and allowed, else HardFault,
  // else lockup. `cfsr_bits` go into CFSR; `hfsr_bits` into HFSR when it ends in HardFault.
  void raise_fault(unsigned number, std::uint32_t cfsr_bits, std::uint32_t hfsr_bits,
                   std::uint32_t return_address, const std::string& detail,
                   std::optional<std::uint32_t> address = std::nullopt);
  void lockup(const std::string& why);
  void park(unsigned exception);
  FaultReport make_report(const std::string& reason);
  void handle_start_error(uc_err err);
  // Precise faults (precise_faults.cpp)
  void install_access_gate();
  // After unicorn stopped at an access the gate refused, or at a fetch from an execute-never
  // address: raises the fault; true when that was the stop.
  bool attend_refused_access(uc_err err);
  void probe_refused_instruction(std::uint32_t pc);
  // A device some TLB entry relies on lost its clock: drop every entry. Looked at after each
  // write to system control (where clocks are gated) and before the CPU starts (a chip reset,
  // a change from outside); should a clock go off otherwise, the MMIO callbacks still refuse
  // the access, with the fault taken at the next block boundary.
  void follow_clock_gating() {
    if (gate_.grant_lost()) {
      flush_tlb();
    }
  }
  void flush_tlb();
  void run_nocp_prefix();
  void idle();
  void mark_attention(BlockInfo& block) const;
  void rebuild_mode_flags();
  void perform_chip_reset(ResetCause cause);
  void map_bit_band();  // bit_band.cpp
  void report_unmodelled(std::uint32_t address);
  void refuse_access(std::uint32_t address, const MmioDevice* device, bool write);
  // Instruction traps (machine_traps.cpp)
  void scan_traps(const BlockInfo& block);
  bool attend_trap_site(const BlockInfo& block);
  void run_trap_prefix();
  void settle_basepri();
  // Hookless delay loops (machine_hookless.cpp)
  bool may_run_hookless(const BlockInfo& block) const;
  void begin_hookless(const BlockInfo& block);
  void count_hookless(const HooklessLoops::Ran& ran);
  // At the entry of the block at `address`: false when it does not run (back to the loop).
  bool end_hookless(std::uint32_t address);
  void end_hookless_at_stop();

  const ElfImage& image_;
  CountingDiagnostics diagnostics_;
  MachineOptions options_;
  std::unique_ptr<Cpu> cpu_;
  std::uint8_t* flash_host_ = nullptr;
  std::uint8_t* sram_host_ = nullptr;
  VirtualClock clock_;
  ExceptionState exceptions_;
  std::unique_ptr<SystemControlSpace> scs_;
  const PeripheralClocks* peripheral_clocks_ = nullptr;
  MmioPages pages_;
  AccessGate gate_;
  bool access_refused_ = false;  // the last TLB fill refused the access it was made for
  // A fetch from an execute-never address: what unicorn's own memory map reported as CPU
  // exception 3 before the virtual TLB.
  bool execute_never_fetch_ = false;
  bool probing_ = false;       // running a refused instruction alone
  unsigned probe_blocks_ = 0;  // blocks entered while probing
  struct ContextFree {
    void operator()(uc_context* context) const { uc_context_free(context); }
  };
  std::unique_ptr<uc_context, ContextFree> probe_context_;  // registers before the probe
  BlockCache blocks_;
  LoopSkipper skipper_;
  HooklessLoops hookless_;
  Cycles hookless_attention_ = 0;  // attention_ while a hookless run goes on
  StackWatch stack_;
  bool stack_watched_ = false;
  bool stack_check_ = false;  // current_ may have moved SP: look at the next boundary

  // Counting state
  std::uint64_t instructions_ = 0;
  std::uint64_t skipped_instructions_ = 0;
  Cycles cycles_ = 0;
  Cycles block_start_ = 0;
  Cycles attention_ = 0;  // the fast path goes slow when cycles_ reaches this
  Cycles stop_limit_ = 0;
  std::optional<double> deadline_seconds_;  // when set, stop_limit_ follows the frequency
  std::size_t deadline_frequency_ = 0;      // frequency_changes() when stop_limit_ was set
  const BlockInfo* prev_ = nullptr;         // the block that ran last (branch still unsettled)
  const BlockInfo* current_ = nullptr;      // the block running now
  unsigned access_cursor_ = 0;  // memory instructions of the block at cursor_start_ so far
  Cycles cursor_start_ = kNever;
  std::uint32_t pc_ = 0;

  // Pending work found outside a block boundary
  struct PendingFault {
    unsigned number;
    std::uint32_t cfsr, hfsr;
    std::uint32_t address;
    bool has_address;
    std::string detail;
  };
  std::optional<PendingFault> pending_fault_;
  std::optional<std::uint32_t> nocp_at_;  // run the block's prefix up to this FP instruction
  bool nocp_prefix_run_ = false;
  bool instruction_steps_ = false;
  bool stop_at_exception_entry_ = false;
  std::optional<std::uint32_t> step_from_;  // run the one instruction here alone

  // Stops
  StopReason stop_reason_ = StopReason::None;
  std::optional<StopReason> deferred_stop_;  // asked for where unicorn cannot be stopped
  std::optional<ResetCause> pending_chip_reset_;
  InstructionTraps traps_;
  std::unordered_set<std::uint32_t> unmodelled_blocks_;  // 4 KiB blocks reported
  std::optional<std::uint32_t> trap_cut_at_;  // run the block's prefix up to this trap site
  struct BasepriWrite {
    std::uint32_t before;  // BASEPRI before the MSR
    bool max;              // BASEPRI_MAX
  };
  std::optional<BasepriWrite> basepri_write_;
  std::uint64_t chip_resets_ = 0;
  bool emu_stopped_ = false;
  std::unordered_set<std::uint32_t> stop_addresses_;
  std::vector<std::pair<std::uint32_t, std::function<void()>>> reach_actions_;
  std::optional<FaultReport> report_;
  std::optional<WaitReport> wait_report_;
  // The endless-wait check (machine_wait.cpp).
  // `repeats`: the skipper's poll_repeats answer at this boundary, shared with the skip.
  bool waits_forever(const BlockInfo& block, const BlockInfo* prev, bool events_ran,
                     std::optional<bool>& repeats);
  struct CachedPollExit;
  const PollExit& poll_exit(const BlockInfo& block);
  const CachedPollExit* cached_poll_exit(const BlockInfo& block) const;
  bool ended_by_any_event(const PollExit& exit) const;
  // What keeps a loop waiting although events are still to come (see endless_despite_events).
  struct EndlessCause {
    bool outside_input = false;  // it reads bits only input from outside the board changes
    bool memory = false;         // it reads memory only code could change
    bool handlers = false;       // exceptions are still taken (none can change what it reads)
  };
  std::optional<EndlessCause> endless_despite_events(const PollExit& exit) const;
  static std::string why_endless(const EndlessCause& cause);
  bool exception_may_be_taken() const;
  std::string name_polled(const PollExit& exit, const BlockInfo& block) const;
  struct CachedPollExit {
    const BlockInfo* block = nullptr;
    // The registers the analysis depends on (unicorn ids, in R0-R12, SP, LR order) and their
    // values when it was made.
    std::array<int, 15> ids{};
    std::array<std::uint32_t, 15> values{};
    std::size_t count = 0;
    PollExit exit;
    // Whatever state the board is in, the loop is not endless while an event is to come
    // (ended_by_any_event).
    bool ended_by_any_event = false;
  };
  CachedPollExit poll_exit_cache_;
  struct NotEndless {
    const BlockInfo* block = nullptr;
    Cycles changed_at = 0;  // the skipper's latest change when the loop was found not endless
  };
  NotEndless not_endless_;
  std::vector<MmioDevice*> devices_;  // every attached device, in attach order
  std::string error_;

  struct Entry {
    unsigned number;
    std::uint32_t frame;
    std::uint32_t return_address;
  };
  // S0-S15 and FPSCR as the core holds them (the FP half of an extended frame, in frame word
  // order), as last read or written here: exception entry stacks them without asking unicorn,
  // and a return whose frame holds them writes none of them back. Forgotten at the boundary of
  // every block with an FP instruction (each takes the slow path, for the CPACR check), at the
  // start of every run (a debugger or the host may have written them), at a chip reset, and
  // when a probe runs an instruction alone.
  std::optional<std::array<std::uint32_t, 17>> fp_registers_;
  std::vector<Entry> entries_;                  // exceptions in progress, innermost last
  std::uint32_t parked_loop_instructions_ = 1;  // of the loop the core parked in
};

}  // namespace quorvel::sim

#endif
