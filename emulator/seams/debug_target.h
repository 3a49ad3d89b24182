// What a debugger may do to the emulated core: read and write registers and memory, plant
// breakpoints, step, run and ask a running core to halt. The GDB stub sees the machine only
// through this interface, so it can be tested against a fake core.
// Invariants: virtual time advances only inside step() and resume(); while neither runs the
// machine is halted and no event fires. request_halt() is the only call that is safe from another
// thread.
#ifndef QUORVEL_EMULATOR_SEAMS_DEBUG_TARGET_H
#define QUORVEL_EMULATOR_SEAMS_DEBUG_TARGET_H

#include <cstdint>
#include <span>
#include <string>

namespace quorvel::sim {

// Registers of the Cortex-M4F as the debugger names them. S0..S31 are consecutive.
enum class CoreRegister : std::uint8_t {
  R0 = 0,
  R12 = 12,
  Sp = 13,  // the banked stack pointer in use (MSP or PSP)
  Lr = 14,
  Pc = 15,
  Xpsr = 16,
  Msp,
  Psp,
  Primask,
  Basepri,
  Faultmask,
  Control,
  S0,
  S31 = S0 + 31,
  Fpscr,
  Count
};

constexpr CoreRegister GeneralRegister(unsigned n) {
  return static_cast<CoreRegister>(static_cast<unsigned>(CoreRegister::R0) + n);
}
constexpr CoreRegister SingleRegister(unsigned n) {
  return static_cast<CoreRegister>(static_cast<unsigned>(CoreRegister::S0) + n);
}

// Why the core stopped running.
enum class HaltReason : std::uint8_t {
  Step,        // step() executed one instruction
  Breakpoint,  // the next instruction to run is at a breakpoint address
  Halted,      // request_halt() was honoured
  Fault,       // the core parked in a fault handler or locked up; it can still be inspected
  Ended,       // the run's end condition was reached (duration, line count, scenario verdict)
};

struct StopInfo {
  HaltReason reason = HaltReason::Halted;
  // For Ended: the exit status the emulator would give without a debugger.
  int exit_code = 0;
  // For Fault and Ended: one line that says what happened.
  std::string message;
};

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual std::uint32_t read_register(CoreRegister reg) = 0;
  // False when the core cannot take this value in this register (nothing is changed then).
  virtual bool write_register(CoreRegister reg, std::uint32_t value) = 0;

  // Memory as the core sees it, peripheral registers included (through the device models).
  // False when any byte of the range is not readable or writable; nothing is then written.
  virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) = 0;

  // Breakpoints by instruction address (the Thumb bit ignored). Adding one twice is harmless;
  // removing an absent one returns false.
  virtual bool add_breakpoint(std::uint32_t address) = 0;
  virtual bool remove_breakpoint(std::uint32_t address) = 0;

  // Executes exactly one instruction (taking a pending interrupt counts as its entry), then stops.
  virtual StopInfo step() = 0;
  // Runs until a breakpoint, a halt request, a fault or the end of the run. A breakpoint at the
  // current PC does not stop the core before that instruction has run.
  virtual StopInfo resume() = 0;
  // Asks a running resume() to return with HaltReason::Halted soon. Thread-safe. A request made
  // while the core is halted is kept and honoured by the next resume() at once.
  virtual void request_halt() = 0;
};

}  // namespace quorvel::sim

#endif
