// The debugger's view of the emulated core (DebugTarget over Machine): registers through the
// CPU, memory through the CPU for flash and SRAM and through the device models for peripheral
// registers and the System Control Space, breakpoints as the machine's stop addresses (exact to
// the instruction: the machine runs one instruction per block while any is set), and runs in
// short slices of virtual time so that a halt request from the stub's thread is honoured between
// two slices without touching the machine from that thread.
// Invariants: nothing the debugger does changes virtual time; a debugger read never pops a FIFO
// (registers whose read has a side effect are refused); a write the core could not honour is
// refused, never reported as done.
#ifndef QUORVEL_EMULATOR_GDB_MACHINE_DEBUG_TARGET_H
#define QUORVEL_EMULATOR_GDB_MACHINE_DEBUG_TARGET_H

#include <atomic>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "core/machine.h"
#include "seams/board_interfaces.h"
#include "seams/debug_target.h"

namespace quorvel::sim {

class MachineDebugTarget final : public DebugTarget {
 public:
  // How the run ends: at `end_seconds` of virtual time (the duration) or when the machine stops
  // for a reason of its own (the line count reached, a scenario's verdict, a parked core).
  // `describe` turns such a stop into what the debugger is told.
  struct RunEnd {
    double end_seconds = std::numeric_limits<double>::infinity();
    std::function<StopInfo(StopReason)> describe;
  };
  // Virtual time one run slice covers before a halt request is looked at.
  static constexpr double kSliceSeconds = 0.001;

  MachineDebugTarget(Machine& machine, std::vector<MmioDevice*> devices, RunEnd end);

  // Run control on the wall clock. `between_slices` is asked between two slices of a resumed
  // run with the virtual seconds reached (pacing happens there); false ends the run with exit
  // status 130 (Ctrl-C). `running` is told when a resume starts (true) and ends (false).
  struct WallHooks {
    std::function<bool(double seconds)> between_slices;
    std::function<void(bool running)> running;
  };
  void set_wall_hooks(WallHooks hooks) { wall_ = std::move(hooks); }

  std::uint32_t read_register(CoreRegister reg) override;
  bool write_register(CoreRegister reg, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override;
  bool add_breakpoint(std::uint32_t address) override;
  bool remove_breakpoint(std::uint32_t address) override;
  StopInfo step() override;
  StopInfo resume() override;
  // Runs as resume() does but only up to `limit` cycles, for a caller that keeps its own time
  // (the board view): nullopt when the limit was reached with nothing to report. With
  // `leaving_stop` a breakpoint at the current PC is stepped off first, as a resume does.
  std::optional<StopInfo> run_until(Cycles limit, bool leaving_stop);
  void request_halt() override { halt_ = true; }

 private:
  MmioDevice* device_at(std::uint32_t address, std::uint32_t& offset) const;
  bool read_device(std::uint32_t address, std::span<std::uint8_t> out);
  bool write_device(std::uint32_t address, std::span<const std::uint8_t> data);
  Cycles end_cycle() const;
  StopInfo resume_slices();
  // Runs up to `limit` cycles; nullopt when the slice simply ran out.
  std::optional<StopInfo> run_slice(Cycles limit);

  Machine& machine_;
  std::vector<MmioDevice*> devices_;
  RunEnd end_;
  WallHooks wall_;
  std::set<std::uint32_t> breakpoints_;
  std::atomic<bool> halt_{false};
};

}  // namespace quorvel::sim

#endif
