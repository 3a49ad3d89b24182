// A scripted DebugTarget for the stub's tests: registers in an array, 64 KiB of memory at
// 0x20000000 (everything else unreadable), breakpoints in a set, and a "program" that advances
// the PC by 2 per instruction. resume() runs until a breakpoint, a halt request or `end_after`
// instructions; with `run_until_halt` it waits for request_halt() like a core in an endless loop.
#ifndef QUORVEL_EMULATOR_GDB_TESTS_FAKE_TARGET_H
#define QUORVEL_EMULATOR_GDB_TESTS_FAKE_TARGET_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "seams/debug_target.h"

namespace quorvel::sim::testing {

class FakeTarget : public DebugTarget {
 public:
  static constexpr std::uint32_t kRamBase = 0x20000000;
  static constexpr std::uint32_t kRamSize = 0x10000;

  FakeTarget() : ram(kRamSize, 0) { regs[static_cast<unsigned>(CoreRegister::Pc)] = 0x100; }

  std::uint32_t read_register(CoreRegister reg) override {
    return regs.at(static_cast<unsigned>(reg));
  }
  bool write_register(CoreRegister reg, std::uint32_t value) override {
    if (reg == read_only) {
      return false;
    }
    regs.at(static_cast<unsigned>(reg)) = value;
    return true;
  }
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
    if (!inside(address, out.size())) {
      return false;
    }
    std::copy_n(ram.begin() + (address - kRamBase), out.size(), out.begin());
    ++memory_reads;
    return true;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override {
    if (!inside(address, data.size())) {
      return false;
    }
    std::copy(data.begin(), data.end(), ram.begin() + (address - kRamBase));
    return true;
  }
  bool add_breakpoint(std::uint32_t address) override {
    breakpoints.insert(address);
    return true;
  }
  bool remove_breakpoint(std::uint32_t address) override { return breakpoints.erase(address) > 0; }

  StopInfo step() override {
    ++steps;
    pc() += 2;
    return {HaltReason::Step, 0, {}};
  }

  StopInfo resume() override {
    ++resumes;
    std::uint64_t executed = 0;
    for (;;) {
      if (halt.exchange(false)) {
        return {HaltReason::Halted, 0, {}};
      }
      if (fault_at != 0 && pc() == fault_at) {
        return {HaltReason::Fault, 3, "parked in FaultISR"};
      }
      if (!run_until_halt && executed >= end_after) {
        return {HaltReason::Ended, end_code, "run ended"};
      }
      if (run_until_halt) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      pc() += 2;
      ++executed;
      if (breakpoints.contains(pc())) {
        return {HaltReason::Breakpoint, 0, {}};
      }
    }
  }

  void request_halt() override { halt = true; }

  std::uint32_t& pc() { return regs[static_cast<unsigned>(CoreRegister::Pc)]; }

  std::array<std::uint32_t, static_cast<unsigned>(CoreRegister::Count)> regs{};
  std::vector<std::uint8_t> ram;
  std::set<std::uint32_t> breakpoints;
  std::atomic<bool> halt{false};
  std::atomic<bool> run_until_halt{false};
  std::uint64_t end_after = 1000000;
  int end_code = 0;
  std::uint32_t fault_at = 0;
  CoreRegister read_only = CoreRegister::Count;  // a register write_register refuses
  std::atomic<int> resumes{0};
  int steps = 0;
  int memory_reads = 0;

 private:
  static bool inside(std::uint32_t address, std::size_t size) {
    return address >= kRamBase && size <= kRamSize && address - kRamBase <= kRamSize - size;
  }
};

}  // namespace quorvel::sim::testing

#endif
