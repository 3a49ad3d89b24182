// The debugger's view of the real core on a small image: registers (with the writes the core
// cannot honour refused), memory in flash, SRAM, a peripheral model and the System Control Space
// (no FIFO popped by a debugger read), breakpoints exact to the instruction with stepping off
// them, single-instruction steps, virtual time equal to an undebugged run, a halt from another
// thread with virtual time standing still, and the end of the run.
#include "gdb/machine_debug_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace quorvel::sim {
namespace {

class QuietDiagnostics final : public Diagnostics {
 public:
  void warning(std::string_view, std::string) override {}
  void guest_error(std::string_view, std::string) override {}
};

// A peripheral at 0x400F0000: DATA (RW) at 0x0, FIFO at 0x4 whose read pops.
class ProbeDevice final : public MmioDevice {
 public:
  std::string_view name() const override { return "PROBE"; }
  std::uint32_t base() const override { return 0x400F0000u; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return clocked_; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset == 4) {
      ++pops;
    }
    return offset == 0 ? data : 0;
  }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    writes.emplace_back(offset, size);
    if (offset == 0) {
      data = value;
    }
  }
  bool read_has_side_effects(std::uint32_t offset) const override { return offset == 4; }

  bool clocked_ = true;
  std::uint32_t data = 0x11223344;
  int pops = 0;
  std::vector<std::pair<std::uint32_t, unsigned>> writes;
};

class MachineTargetTest : public ::testing::Test {
 protected:
  MachineTargetTest()
      : image(ElfImage::Load(QUORVEL_PROBE_ELF)),
        machine(image, diagnostics),
        target(machine, {&device}, {end_seconds, [this](StopReason reason) {
                                      ++ended;
                                      return StopInfo{HaltReason::Ended, 7, StopReasonName(reason)};
                                    }}) {
    machine.attach(device);
    machine.reset();
  }
  std::uint32_t symbol(const char* name) const { return image.find_symbol(name)->address & ~1u; }
  std::uint32_t word(std::uint32_t address) {
    std::uint8_t bytes[4] = {};
    EXPECT_TRUE(target.read_memory(address, bytes));
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
  }

  double end_seconds = 0.05;
  int ended = 0;
  ElfImage image;
  QuietDiagnostics diagnostics;
  ProbeDevice device;
  Machine machine;
  MachineDebugTarget target;
};

TEST_F(MachineTargetTest, RegistersReadAndWrite) {
  EXPECT_EQ(target.read_register(CoreRegister::Pc), symbol("Reset_Handler"));
  EXPECT_EQ(target.read_register(CoreRegister::Msp), 0x20000400u);
  EXPECT_EQ(target.read_register(CoreRegister::Sp), 0x20000400u);
  EXPECT_TRUE(target.write_register(CoreRegister::R12, 0xCAFE));
  EXPECT_EQ(target.read_register(CoreRegister::R12), 0xCAFEu);
  EXPECT_TRUE(target.write_register(SingleRegister(31), 0x40490fdb));
  EXPECT_EQ(target.read_register(SingleRegister(31)), 0x40490fdbu);
  EXPECT_TRUE(target.write_register(CoreRegister::Primask, 1));
  EXPECT_EQ(target.read_register(CoreRegister::Primask), 1u);
  const std::uint32_t xpsr = target.read_register(CoreRegister::Xpsr);
  EXPECT_TRUE(target.write_register(CoreRegister::Xpsr, xpsr | 0x80000000u));  // N flag
  EXPECT_EQ(target.read_register(CoreRegister::Xpsr) & 0x80000000u, 0x80000000u);
  EXPECT_FALSE(target.write_register(CoreRegister::Xpsr, xpsr | 3u));  // an exception number
  // The PC (jump, set $pc): anywhere in flash or SRAM, and the core goes on from there.
  EXPECT_TRUE(target.write_register(CoreRegister::Pc, symbol("Reset_Handler") | 1u));
  EXPECT_TRUE(target.write_register(CoreRegister::Pc, symbol("Bump")));
  EXPECT_EQ(target.read_register(CoreRegister::Pc), symbol("Bump"));
  EXPECT_EQ(target.step().reason, HaltReason::Step);
  EXPECT_EQ(target.read_register(CoreRegister::Pc), symbol("Bump") + 2);  // ldr r2, [r0, #4]
  EXPECT_FALSE(target.write_register(CoreRegister::Pc, 0x50000000u));
  EXPECT_FALSE(target.write_register(CoreRegister::Pc, 0xFFFFFFF0u));
  EXPECT_EQ(target.read_register(CoreRegister::Pc), symbol("Bump") + 2);
}

TEST_F(MachineTargetTest, MemoryThroughCpuAndModels) {
  EXPECT_EQ(word(0), 0x20000400u);  // the vector table in flash
  const std::uint8_t value[4] = {1, 2, 3, 4};
  EXPECT_FALSE(target.write_memory(0x100, value));  // flash: refused
  EXPECT_TRUE(target.write_memory(0x20000100, value));
  EXPECT_EQ(word(0x20000100), 0x04030201u);
  // A peripheral register through its model, at byte granularity too.
  EXPECT_EQ(word(0x400F0000), 0x11223344u);
  std::uint8_t byte[1] = {};
  EXPECT_TRUE(target.read_memory(0x400F0002, byte));
  EXPECT_EQ(byte[0], 0x22);
  EXPECT_TRUE(target.write_memory(0x400F0000, value));
  EXPECT_EQ(device.data, 0x04030201u);
  EXPECT_FALSE(target.write_memory(0x400F0001, std::span(value, 3)));  // no partial register
  // A FIFO register is not read (no pop), and neither is a block whose clock is off.
  std::uint8_t fifo[8] = {};
  EXPECT_FALSE(target.read_memory(0x400F0000, fifo));
  EXPECT_EQ(device.pops, 0);
  device.clocked_ = false;
  EXPECT_FALSE(target.read_memory(0x400F0000, std::span(fifo, 4)));
  EXPECT_FALSE(target.read_memory(0x400E0000, std::span(fifo, 4)));  // no model there
  EXPECT_FALSE(target.read_memory(0x30000000, std::span(fifo, 4)));  // nothing mapped
  // The System Control Space through the core's own model: CPUID as the core answers it.
  EXPECT_EQ(word(0xE000ED00), machine.scs().read(0xD00, 4));
}

TEST_F(MachineTargetTest, BreakpointsStopAtTheirInstructionAndStepOff) {
  const std::uint32_t bump = symbol("Bump");
  const std::uint32_t store = symbol("Loop") + 2;  // "str r1, [r0]", inside the loop's block
  EXPECT_TRUE(target.add_breakpoint(store | 1u));
  EXPECT_FALSE(target.add_breakpoint(0x30000000));
  StopInfo stop = target.resume();
  EXPECT_EQ(stop.reason, HaltReason::Breakpoint);
  EXPECT_EQ(target.read_register(CoreRegister::Pc), store);
  EXPECT_EQ(target.read_register(GeneralRegister(1)), 1u);  // "adds r1, #1" has run...
  EXPECT_EQ(word(0x20000000), 0u);                          // ...the store has not
  EXPECT_TRUE(target.remove_breakpoint(store));
  EXPECT_TRUE(target.add_breakpoint(bump));
  stop = target.resume();
  EXPECT_EQ(stop.reason, HaltReason::Breakpoint);
  EXPECT_EQ(target.read_register(CoreRegister::Pc), bump);
  EXPECT_EQ(word(0x20000000), 1u);
  EXPECT_EQ(word(0x20000004), 0u);  // Bump has not run yet
  const Cycles first = machine.cycles();
  stop = target.resume();  // steps off the breakpoint, stops there on the next call
  EXPECT_EQ(stop.reason, HaltReason::Breakpoint);
  EXPECT_EQ(word(0x20000000), 2u);
  EXPECT_EQ(word(0x20000004), 2u);
  const Cycles round = machine.cycles() - first;
  stop = target.resume();
  EXPECT_EQ(machine.cycles() - first, 2 * round);  // every pass takes the same virtual time
  EXPECT_TRUE(target.remove_breakpoint(bump));
  EXPECT_FALSE(target.remove_breakpoint(bump));
  stop = target.resume();  // no breakpoint: to the end of the run
  EXPECT_EQ(stop.reason, HaltReason::Ended);
  EXPECT_EQ(stop.exit_code, 7);
  EXPECT_EQ(ended, 1);
  EXPECT_GE(machine.seconds(), end_seconds);
  EXPECT_LT(machine.seconds(), end_seconds + 1e-5);
}

TEST_F(MachineTargetTest, StepRunsOneInstruction) {
  const std::uint32_t reset = symbol("Reset_Handler");
  // mov.w r0, #0x20000000 (4 bytes); movs r1, #0; str r1, [r0]; str r1, [r0, #4]; adds r1, #1
  const std::uint32_t expected[] = {reset + 4, reset + 6, reset + 8, reset + 10, reset + 12};
  Cycles before = machine.cycles();
  for (const std::uint32_t pc : expected) {
    EXPECT_EQ(target.step().reason, HaltReason::Step);
    EXPECT_EQ(target.read_register(CoreRegister::Pc), pc);
    EXPECT_EQ(machine.cycles() - before, 1u);  // one cycle per instruction, no branch here
    before = machine.cycles();
  }
  EXPECT_EQ(target.read_register(CoreRegister::R0), 0x20000000u);
  EXPECT_EQ(target.read_register(GeneralRegister(1)), 1u);
}

TEST_F(MachineTargetTest, DebuggingKeepsVirtualTimeExact) {
  // The same address reached by a debugger breakpoint (one instruction per block) and by the
  // machine's own stop at a block start (full speed) at the same cycle.
  ElfImage other_image = ElfImage::Load(QUORVEL_PROBE_ELF);
  QuietDiagnostics other_diagnostics;
  Machine plain(other_image, other_diagnostics);
  ProbeDevice other_device;
  plain.attach(other_device);
  plain.reset();
  plain.stop_at(symbol("Bump"));
  ASSERT_TRUE(target.add_breakpoint(symbol("Bump")));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(target.resume().reason, HaltReason::Breakpoint);
    if (round > 0) {
      plain.clear_stops();  // step off, as the debugger does
      ASSERT_EQ(plain.run_until(plain.cycles() + 1), StopReason::TimeLimit);
      plain.stop_at(symbol("Bump"));
    }
    ASSERT_EQ(plain.run_until(kNever), StopReason::AddressReached);
    EXPECT_EQ(machine.cycles(), plain.cycles()) << "round " << round;
    EXPECT_EQ(machine.instructions(), plain.instructions()) << "round " << round;
  }
}

TEST_F(MachineTargetTest, HaltFromAnotherThreadAndTimeStandsStill) {
  MachineDebugTarget forever(machine, {&device}, {});
  std::thread halter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    forever.request_halt();
  });
  const StopInfo stop = forever.resume();
  halter.join();
  EXPECT_EQ(stop.reason, HaltReason::Halted);
  const Cycles halted_at = machine.cycles();
  EXPECT_GT(halted_at, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(machine.cycles(), halted_at);
  // A request made while halted stops the next resume at once.
  forever.request_halt();
  EXPECT_EQ(forever.resume().reason, HaltReason::Halted);
  EXPECT_EQ(machine.cycles(), halted_at);
}

}  // namespace
}  // namespace quorvel::sim
