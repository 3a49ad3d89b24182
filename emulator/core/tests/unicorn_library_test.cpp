// The CPU library the emulator runs on: the one it was compiled against, and new enough.
// A build that links one unicorn and loads another at run time (the system's 2.0.1 beside the
// fetched 2.1.1, both libunicorn.so.2) would run with the old library's slow stores and quirks.
// Also the register views exception entry and return rely on to batch their register traffic.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>

#include "core/cpu.h"

namespace {

// uc_version() answers major << 24 | minor << 16 | patch << 8 | extra.
TEST(UnicornLibrary, RunTimeVersionIsTheCompiledOneAndAtLeast211) {
  unsigned int major = 0;
  unsigned int minor = 0;
  const unsigned int packed = uc_version(&major, &minor);
  const unsigned int patch = (packed >> 8U) & 0xFFU;
  EXPECT_EQ(major, static_cast<unsigned int>(UC_API_MAJOR));
  EXPECT_EQ(minor, static_cast<unsigned int>(UC_API_MINOR));
  EXPECT_EQ(patch, static_cast<unsigned int>(UC_API_PATCH));
  EXPECT_GE(packed & 0xFFFFFF00U, (2U << 24U) | (1U << 16U) | (1U << 8U))
      << "unicorn " << major << '.' << minor << '.' << patch;
}

// An extended frame's S0-S15 move as D0-D7: D<n> holds S<2n> in its low word, S<2n+1> in its
// high word, both ways.
TEST(UnicornLibrary, DoubleRegistersHoldTheirSinglePairs) {
  quorvel::sim::Cpu cpu;
  std::array<std::uint32_t, 16> singles{};
  for (unsigned i = 0; i < singles.size(); ++i) {
    singles[i] = 0x3F800000u + 0x1011u * i;
  }
  cpu.write_sregs(0, singles);
  std::array<int, 8> doubles{};
  for (unsigned i = 0; i < doubles.size(); ++i) {
    doubles[i] = UC_ARM_REG_D0 + static_cast<int>(i);
  }
  std::array<std::uint64_t, 8> wide{};
  cpu.read_regs_wide(doubles, wide);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(wide[i], singles[2 * i] | static_cast<std::uint64_t>(singles[2 * i + 1]) << 32)
        << "D" << i;
    wide[i] = ~wide[i];
  }
  cpu.write_regs_wide(doubles, wide);
  std::array<std::uint32_t, 16> back{};
  cpu.read_sregs(0, back);
  for (unsigned i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i], ~singles[i]) << "S" << i;
  }
}

// APSR_NZCV reads bits 31-28 of xPSR, whatever the rest holds: the flags rewrite that makes the
// library rebuild its mode flags can be given the value without reading it first. A 32-bit
// register in a 64-bit batch slot comes and goes in the low word.
TEST(UnicornLibrary, ApsrFlagsAreTheTopFourBitsOfXpsr) {
  quorvel::sim::Cpu cpu;
  for (const std::uint32_t xpsr : {0xF80F0000u, 0x50000000u, 0xA8050000u, 0x00000000u}) {
    cpu.set_reg(UC_ARM_REG_XPSR, 0x01000000u | 11u);
    cpu.set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_APSR_NZCV), xpsr & 0xF0000000u) << std::hex << xpsr;
    const std::array<int, 2> ids = {UC_ARM_REG_APSR_NZCV, UC_ARM_REG_R5};
    std::array<std::uint64_t, 2> values = {~0ull, ~0ull};
    cpu.set_reg(UC_ARM_REG_R5, 0x89ABCDEFu);
    cpu.read_regs_wide(ids, values);
    EXPECT_EQ(values[0], xpsr & 0xF0000000u);
    EXPECT_EQ(values[1], 0x89ABCDEFu);
  }
}

// SP reads and writes the stack pointer in use: MSP in handler mode and in thread mode with
// CONTROL.SPSEL clear, PSP in thread mode with it set. Exception entry reads and writes SP for
// the stack its frame goes on, and writes CONTROL only when its value changes.
TEST(UnicornLibrary, SpIsTheStackPointerInUse) {
  constexpr std::uint32_t kMsp = 0x20001000u;
  constexpr std::uint32_t kPsp = 0x20002000u;
  struct Case {
    const char* mode;
    std::uint32_t ipsr;
    std::uint32_t control;
    bool on_psp;
  };
  for (const Case& c : {Case{"thread, MSP", 0, 0, false}, Case{"thread, PSP", 0, 2, true},
                        Case{"handler", 11, 0, false}}) {
    quorvel::sim::Cpu cpu;
    cpu.set_reg(UC_ARM_REG_MSP, kMsp);
    cpu.set_reg(UC_ARM_REG_PSP, kPsp);
    cpu.set_reg(UC_ARM_REG_CONTROL, c.control);
    cpu.set_reg(UC_ARM_REG_XPSR, 0x01000000u | c.ipsr);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_SP), c.on_psp ? kPsp : kMsp) << c.mode;
    cpu.set_reg(UC_ARM_REG_CONTROL, cpu.reg(UC_ARM_REG_CONTROL));  // its own value
    EXPECT_EQ(cpu.reg(UC_ARM_REG_SP), c.on_psp ? kPsp : kMsp) << c.mode;
    cpu.set_reg(UC_ARM_REG_SP, 0x20000F00u);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_MSP), c.on_psp ? kMsp : 0x20000F00u) << c.mode;
    EXPECT_EQ(cpu.reg(UC_ARM_REG_PSP), c.on_psp ? 0x20000F00u : kPsp) << c.mode;
  }
}

}  // namespace
