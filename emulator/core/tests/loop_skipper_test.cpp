// Loop skipping decisions on decoded blocks, without running them: how far each loop kind
// moves, the delay counter left for the last round, and the conditions under which a polling
// loop is (and is not) taken to repeat identically.
#include "core/loop_skipper.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/tests/test_board.h"
#include "core/tests/thumb_bytes.h"

namespace quorvel::sim {
namespace {

using test::Decode;

// A status register (offset 0) and a FIFO (offset 4, reads pop).
class StatusDevice final : public MmioDevice {
 public:
  std::string_view name() const override { return "STATUS"; }
  std::uint32_t base() const override { return 0x40000000; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return clocked_; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    ++reads;
    if (offset == 0 && report != nullptr) report->warning("STATUS", "read");
    return offset == 0 ? status : fifo++;
  }
  void write(std::uint32_t, unsigned, std::uint32_t) override {}
  bool read_has_side_effects(std::uint32_t offset) const override { return offset == 4; }
  bool holds_until_event(std::uint32_t) const override { return holds; }
  std::uint32_t status = 0, fifo = 0;
  int reads = 0;
  bool clocked_ = true;
  bool holds = false;  // declares its registers state that only events and the guest change
  Diagnostics* report = nullptr;
};

struct Fixture {
  Cpu cpu;
  test::RecordingDiagnostics sink;
  CountingDiagnostics diagnostics{sink};
  LoopSkipper skipper{cpu, diagnostics};
  StatusDevice device;
  // ldr r1, [r0]; cmp r1, #0; beq back: three instructions, 4 cycles a round.
  BlockInfo poll = Decode(0x200, {0x6801, 0x2900, 0xD0FC});
};

TEST(LoopSkipper, SelfBranchMovesToTheTarget) {
  Fixture f;
  const BlockInfo spin = Decode(0x100, {0xE7FE});  // b .
  ASSERT_EQ(spin.loop, LoopKind::SelfBranch);
  const auto advance = f.skipper.skip(spin, 1000, 1101, nullptr, 0, false);
  ASSERT_TRUE(advance);
  EXPECT_EQ(advance->cycles, 102u);  // whole rounds of 2 cycles, reaching the target
  EXPECT_EQ(advance->instructions, 51u);
  EXPECT_FALSE(f.skipper.skip(spin, 1000, 1000, nullptr, 0, false));
  EXPECT_FALSE(f.skipper.skip(spin, 1000, kNever, nullptr, 0, false));
}

TEST(LoopSkipper, DelayLoopLeavesItsLastRoundToRun) {
  Fixture f;
  const BlockInfo delay = Decode(0x100, {0x3801, 0xD1FD});  // subs r0, #1; bne
  ASSERT_EQ(delay.loop, LoopKind::CountDown);
  f.cpu.set_reg(UC_ARM_REG_R0, 100);
  auto advance = f.skipper.skip(delay, 0, 1'000'000, nullptr, 0, false);
  ASSERT_TRUE(advance);
  EXPECT_EQ(advance->instructions, 2u * 99);
  EXPECT_EQ(advance->cycles, 3u * 99);
  EXPECT_EQ(f.cpu.reg(UC_ARM_REG_R0), 1u);
  EXPECT_FALSE(f.skipper.skip(delay, 0, 1'000'000, nullptr, 0, false)) << "one round left";

  f.cpu.set_reg(UC_ARM_REG_R0, 100);
  advance = f.skipper.skip(delay, 0, 10, nullptr, 0, false);  // an event 10 cycles ahead
  ASSERT_TRUE(advance);
  EXPECT_EQ(advance->cycles, 12u);
  EXPECT_EQ(f.cpu.reg(UC_ARM_REG_R0), 96u);
}

TEST(LoopSkipper, PollingLoopRepeatsWhenItsReadGivesTheSame) {
  Fixture f;
  ASSERT_EQ(f.poll.loop, LoopKind::Poll);
  // The round that started at cycle 500 read STATUS = 0.
  EXPECT_EQ(f.skipper.read(f.device, 0, 4, &f.poll, 500, 503), 0u);
  const auto advance = f.skipper.skip(f.poll, 504, 1000, &f.poll, 500, true);
  ASSERT_TRUE(advance);
  EXPECT_EQ(advance->cycles, 496u);
  EXPECT_EQ(advance->instructions, 3u * 124);
  EXPECT_EQ(f.device.reads, 2) << "the read was repeated from the host once";
}

TEST(LoopSkipper, PollingLoopRunsWhenAnythingItReadsMayHaveChanged) {
  struct Case {
    const char* what;
    void (*change)(Fixture&);
    const BlockInfo* (*prev)(Fixture&);
    bool events_ran;
  };
  const Case cases[] = {
      {"the register now reads otherwise", [](Fixture& f) { f.device.status = 1; },
       [](Fixture& f) -> const BlockInfo* { return &f.poll; }, true},
      {"the device lost its clock", [](Fixture& f) { f.device.clocked_ = false; },
       [](Fixture& f) -> const BlockInfo* { return &f.poll; }, true},
      {"another block ran in between", [](Fixture&) {},
       [](Fixture&) -> const BlockInfo* { return nullptr; }, false},
      {"the CPU changed something during the round", [](Fixture& f) { f.skipper.note_change(502); },
       [](Fixture& f) -> const BlockInfo* { return &f.poll; }, false},
      {"the host wrote memory",
       [](Fixture& f) {
         f.cpu.map_ram(0x20000000, 0x1000, UC_PROT_ALL);
         f.cpu.write_u32(0x20000000, 1);
         f.skipper.note_host_writes(503);
       },
       [](Fixture& f) -> const BlockInfo* { return &f.poll; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.skipper.sync_host_writes();
    f.skipper.read(f.device, 0, 4, &f.poll, 500, 503);
    c.change(f);
    EXPECT_FALSE(f.skipper.skip(f.poll, 504, 1000, c.prev(f), 500, c.events_ran));
  }
}

// A register that holds until an event is not read again where no event ran since the round
// read it (nothing could have changed it); where events ran it is, and what they changed shows.
TEST(LoopSkipper, RegisterThatHoldsUntilAnEventIsReadAgainOnlyAfterEvents) {
  Fixture f;
  f.device.holds = true;
  f.skipper.read(f.device, 0, 4, &f.poll, 500, 503);  // the round from 500 read STATUS = 0
  EXPECT_TRUE(f.skipper.skip(f.poll, 504, 1000, &f.poll, 500, false));
  EXPECT_EQ(f.device.reads, 1) << "no event ran: the round's read stands";
  f.device.status = 1;  // what an event may do
  EXPECT_FALSE(f.skipper.skip(f.poll, 504, 1000, &f.poll, 500, true));
  EXPECT_EQ(f.device.reads, 2) << "events ran: read again";
}

TEST(LoopSkipper, ReadsThatReportOrPopAreNeverRepeated) {
  Fixture f;
  f.device.report = &f.diagnostics;
  f.skipper.read(f.device, 0, 4, &f.poll, 500, 503);  // reported a warning
  EXPECT_FALSE(f.skipper.skip(f.poll, 504, 1000, &f.poll, 500, true)) << "events ran";
  EXPECT_TRUE(f.skipper.skip(f.poll, 504, 1000, &f.poll, 500, false)) << "nothing ran since";
  EXPECT_EQ(f.device.reads, 1);

  Fixture g;
  g.skipper.read(g.device, 4, 4, &g.poll, 500, 503);  // a FIFO pop is a change
  EXPECT_FALSE(g.skipper.skip(g.poll, 504, 1000, &g.poll, 500, false));
  EXPECT_EQ(g.device.fifo, 1u);
}

}  // namespace
}  // namespace quorvel::sim
