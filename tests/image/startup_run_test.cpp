// Runs the image's own start-up code on a bare Cortex-M4F core: the bounds query alone, the
// path from reset to the first instruction of main (state there and the exact write log on
// the way), and the exit path taken if main returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "bare_core.h"
#include "image_fixture.h"

namespace quorvel::image {
namespace {

constexpr std::uint32_t kStackTop = 0x20000198;
constexpr std::uint32_t kHeapAndStackBase = 0x20000098;
constexpr std::uint32_t kZeroStart = 0x20000014;
constexpr std::uint32_t kWorkArea = 0x20000034;
constexpr std::size_t kStartupBudget = 20000;  // instructions from reset to main

bool InFunction(std::uint32_t pc, const Symbol& fn) {
  const std::uint32_t begin = fn.value & ~1u;
  return pc >= begin && pc < begin + fn.size;
}

using BoundsQuery = ImageTest;

TEST_F(BoundsQuery, ReturnsFourBoundsAndChangesNothingElse) {
  struct Case {
    std::uint32_t apsr;
  };
  for (const Case c : {Case{0x00000000u}, Case{0xF8000000u}}) {
    SCOPED_TRACE("APSR " + std::to_string(c.apsr));
    BareCore core(image());
    const int others[] = {UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,
                          UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                          UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
    for (std::uint32_t i = 0; i < std::size(others); ++i) {
      core.SetReg(others[i], 0x51000000u + i);
    }
    for (const int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3}) {
      core.SetReg(r, 0xDEADBEEF);
    }
    const std::uint32_t sp = 0x20000400;
    const std::uint32_t back = Addr("IntDefaultHandler");
    core.SetReg(UC_ARM_REG_SP, sp);
    core.SetReg(UC_ARM_REG_LR, back | 1u);
    core.SetReg(UC_ARM_REG_APSR, c.apsr);

    const RunResult run = core.Run(Addr("__user_initial_stackheap"), back, 100);
    ASSERT_EQ(run.reason, StopReason::kReachedUntil) << "pc " << run.pc;
    EXPECT_EQ(core.Reg(UC_ARM_REG_R0), kHeapAndStackBase) << "heap base";
    EXPECT_EQ(core.Reg(UC_ARM_REG_R1), kStackTop) << "stack base";
    EXPECT_EQ(core.Reg(UC_ARM_REG_R2), kHeapAndStackBase) << "heap limit";
    EXPECT_EQ(core.Reg(UC_ARM_REG_R3), kHeapAndStackBase) << "stack limit";
    for (std::uint32_t i = 0; i < std::size(others); ++i) {
      EXPECT_EQ(core.Reg(others[i]), 0x51000000u + i) << "register r" << (4 + i) << " changed";
    }
    EXPECT_EQ(core.Reg(UC_ARM_REG_SP), sp);
    EXPECT_EQ(core.Reg(UC_ARM_REG_APSR) & 0xF8000000u, c.apsr) << "flags changed";
    EXPECT_TRUE(core.writes().empty()) << "the query must not write memory";
  }
}

// Runs from reset (SP and PC from vectors 0 and 1) to the first instruction of main.
RunResult RunToMain(BareCore& core, const ElfView& elf, std::uint32_t main_addr) {
  core.SetReg(UC_ARM_REG_SP, elf.Word(0).value());
  return core.Run(elf.Word(4).value() & ~1u, main_addr, kStartupBudget);
}

using StartupToMain = ImageTest;

TEST_F(StartupToMain, CpacrGetsFullFpuAccessAndKeepsItsOtherBits) {
  for (const std::uint32_t before : {0x00000000u, 0x00300005u, 0xFF0FFFFFu}) {
    SCOPED_TRACE("CPACR before " + std::to_string(before));
    BareCore core(image());
    core.Write32(kCpacr, before);
    const RunResult run = RunToMain(core, image(), Addr("main"));
    ASSERT_EQ(run.reason, StopReason::kReachedUntil) << "pc " << run.pc;
    EXPECT_EQ(core.Read32(kCpacr), before | 0x00F00000u);
  }
}

TEST_F(StartupToMain, StateAtTheFirstInstructionOfMain) {
  BareCore core(image());
  core.SetReg(UC_ARM_REG_FPSCR, 0);
  const RunResult run = RunToMain(core, image(), Addr("main"));
  ASSERT_EQ(run.reason, StopReason::kReachedUntil) << "pc " << run.pc;
  EXPECT_EQ(core.Reg(UC_ARM_REG_SP), kStackTop);
  EXPECT_EQ(core.Reg(UC_ARM_REG_FPSCR), 0x03000000u);
  const auto all = [](const std::vector<std::uint8_t>& bytes, std::uint8_t v) {
    return std::all_of(bytes.begin(), bytes.end(), [v](std::uint8_t b) { return b == v; });
  };
  // Zero: the initialised block (start values 0), pui32ADC0Value, and everything after the
  // bounds record in the work area up to the stack top, the whole stack included.
  EXPECT_TRUE(all(core.Read(0x20000000, kWorkArea - 0x20000000), 0));
  EXPECT_TRUE(all(core.Read(kWorkArea + 16, kStackTop - kWorkArea - 16), 0));
  EXPECT_TRUE(all(core.Read(kStackTop, 64), kSramFill)) << "nothing past the stack top is touched";
  // What the run-time keeps of the bounds it was given.
  const std::uint32_t recorded[4] = {kHeapAndStackBase, kStackTop, kHeapAndStackBase,
                                     kHeapAndStackBase};
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(core.Read32(kWorkArea + 4 * i), recorded[i]) << "work area word " << i;
  }
}

TEST_F(StartupToMain, CopiesTheStoredStartValues) {
  // Give the stored start values a pattern, so that a copy is told apart from a zero pass.
  std::vector<std::uint8_t> flash = image().FlashImage();
  const std::uint32_t source = image().Word(Sym("__rt_copy_table_start").value).value();
  ASSERT_EQ(flash.size(), std::size_t{source} + 20);
  std::iota(flash.begin() + source, flash.end(), std::uint8_t{0x11});
  BareCore core(image(), &flash);
  const RunResult run = RunToMain(core, image(), Addr("main"));
  ASSERT_EQ(run.reason, StopReason::kReachedUntil) << "pc " << run.pc;
  const auto data = core.Read(0x20000000, 20);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + source));
}

TEST_F(StartupToMain, WritesOnlyCpacrThenCopyThenZeroThenBounds) {
  BareCore core(image());
  const RunResult run = RunToMain(core, image(), Addr("main"));
  ASSERT_EQ(run.reason, StopReason::kReachedUntil) << "pc " << run.pc;

  std::vector<MemoryWrite> expected;
  expected.push_back({0, kCpacr, 4, 0x00F00000});
  for (std::uint32_t a = 0x20000000; a < kZeroStart; a += 4) {
    expected.push_back({0, a, 4, 0});
  }
  for (std::uint32_t a = kZeroStart; a < kStackTop; a += 4) {
    expected.push_back({0, a, 4, 0});
  }
  const std::uint32_t bounds[4] = {kHeapAndStackBase, kStackTop, kHeapAndStackBase,
                                   kHeapAndStackBase};
  for (std::uint32_t i = 0; i < 4; ++i) {
    expected.push_back({0, kWorkArea + 4 * i, 4, bounds[i]});
  }
  const auto& got = core.writes();
  ASSERT_EQ(got.size(), expected.size()) << "one write per word, and nothing pushed";
  const Symbol& reset = Sym("Reset_Handler");
  const Symbol& runtime = Sym("__main");
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    EXPECT_EQ(got[i].addr, expected[i].addr);
    EXPECT_EQ(got[i].size, expected[i].size);
    EXPECT_EQ(got[i].value, expected[i].value);
    EXPECT_TRUE(InFunction(got[i].pc, i == 0 ? reset : runtime)) << "pc " << got[i].pc;
  }
}

using StartupExit = ImageTest;

TEST_F(StartupExit, MainReturningRequestsSemihostingExitAndSpins) {
  BareCore core(image());
  ASSERT_EQ(RunToMain(core, image(), Addr("main")).reason, StopReason::kReachedUntil);
  core.ClearWrites();
  // Return from main at once, with a result that must not be passed on.
  const std::uint32_t back = core.Reg(UC_ARM_REG_LR) & ~1u;
  core.SetReg(UC_ARM_REG_R0, 42);
  const RunResult run = core.Run(back, 0xFFFFFFF0u, 100);
  ASSERT_EQ(run.reason, StopReason::kBreakpoint) << "pc " << run.pc;
  EXPECT_EQ(core.Reg(UC_ARM_REG_R0), 0x18u) << "SYS_EXIT";
  EXPECT_EQ(core.Reg(UC_ARM_REG_R1), 0x20026u) << "ADP_Stopped_ApplicationExit";
  const Symbol& runtime = Sym("__main");
  // The bkpt 0xAB inside the runtime is followed by a branch to itself.
  const std::uint32_t begin = runtime.value & ~1u;
  std::uint32_t bkpt = 0;
  for (std::uint32_t pc = begin; pc + 2 <= begin + runtime.size; pc += 2) {
    if (image().Halfword(pc) == std::uint16_t{0xBEAB}) {
      bkpt = pc;
    }
  }
  ASSERT_NE(bkpt, 0u) << "no bkpt 0xAB in the runtime";
  EXPECT_EQ(image().Halfword(bkpt + 2), std::uint16_t{0xE7FE});
  EXPECT_TRUE(core.writes().empty()) << "the exit path writes no memory";
}

}  // namespace
}  // namespace quorvel::image
