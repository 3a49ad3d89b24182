// The fault layer's pure parts: option parsing of the plans, the short-batch overlay against a
// recording FIFO, the interrupt hold, and the decoder that finds the store through SP.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "faults/adc_short_batch.h"
#include "faults/irq_hold.h"
#include "faults/stack_store.h"
#include "faults/uart_stall.h"

namespace quorvel::sim {
namespace {

// Exercises the fault code with no emulated core: the parsers and the decoder get tables of
// inputs, while the ADC overlay and the interrupt hold sit in front of fakes that record what
// reaches them. In the ADC test a trigger written to the overlay goes on to the fake, which queues
// eight words, and Drain reads them back through the overlay. In the overlay and hold tests each
// step starts from the state the last one left, so the order of their statements matters.
TEST(FaultPlans, ShortBatchGrammar) {
  struct Case {
    std::string text;
    bool ok;
    unsigned words, every, first;
  };
  // Omitted fields fall back to every = 1 and first = 0, so "5" gives 5, 1, 0. Zero words is a
  // legal short batch, but eight is refused, since a batch of eight is a full one.
  const std::vector<Case> cases = {
      {"5", true, 5, 1, 0},        {"0:2", true, 0, 2, 0},  {"7:3:4", true, 7, 3, 4},
      {"8", false, 0, 0, 0},       {"5:0", false, 0, 0, 0}, {"", false, 0, 0, 0},
      {"5:1:2:3", false, 0, 0, 0}, {"-1", false, 0, 0, 0},  {"5x", false, 0, 0, 0}};
  for (const Case& c : cases) {
    const auto plan = ParseShortBatchPlan(c.text);
    ASSERT_EQ(plan.has_value(), c.ok) << c.text;
    if (plan) {
      EXPECT_EQ(plan->words, c.words) << c.text;
      EXPECT_EQ(plan->every, c.every) << c.text;
      EXPECT_EQ(plan->first, c.first) << c.text;
    }
  }
  // Counting starts at batch 1 and goes on in steps of three, so 1 and 4 are hit, while 0 (before
  // the first) and 2 are not.
  const ShortBatchPlan plan{5, 3, 1};
  EXPECT_FALSE(plan.applies_to(0));
  EXPECT_TRUE(plan.applies_to(1));
  EXPECT_FALSE(plan.applies_to(2));
  EXPECT_TRUE(plan.applies_to(4));
}

TEST(FaultPlans, StallGrammar) {
  EXPECT_TRUE(ParseStallPlan("1:0.25"));
  EXPECT_DOUBLE_EQ(ParseStallPlan("1:0.25")->offset, 0.5);
  EXPECT_DOUBLE_EQ(ParseStallPlan("2:0.5:0.1")->offset, 0.1);
  // A length must stay below its period, so "1:1" fails as "1:2" does. One field is too few and
  // four are too many.
  for (const std::string bad : {"1", "1:1", "1:2", "0:0.1", "1:0", "1:-0.1", "a:b", "1:0.1:2:3"}) {
    EXPECT_FALSE(ParseStallPlan(bad)) << bad;
  }
}

// ADC0's sequencer-0 FIFO as the overlay sees it: SSFSTAT0 and SSFIFO0, and the trigger.
class FakeAdc final : public MmioDevice {
 public:
  std::deque<std::uint32_t> fifo;
  std::vector<std::uint32_t> writes;
  std::string_view name() const override { return "fake ADC0"; }
  std::uint32_t base() const override { return AdcShortBatch::kAdc0Base; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return true; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset == AdcShortBatch::kSsFstat0) {
      return fifo.empty() ? AdcShortBatch::kFstatEmpty : 0;
    }
    if (offset == AdcShortBatch::kSsFifo0 && !fifo.empty()) {
      const std::uint32_t word = fifo.front();
      fifo.pop_front();
      return word;
    }
    return 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    writes.push_back(offset);
    // New words queue behind whatever is left, because nothing is cleared here. Leftovers of a
    // short batch therefore stay in front unless the overlay removes them.
    if (offset == AdcShortBatch::kPssi && (value & 1u) != 0) {
      for (std::uint32_t i = 0; i < 8; ++i) fifo.push_back(100 + i);
    }
  }
  bool read_has_side_effects(std::uint32_t offset) const override {
    return offset == AdcShortBatch::kSsFifo0;
  }
};

class QuietDiagnostics final : public Diagnostics {
 public:
  std::vector<std::string> warnings;
  void warning(std::string_view, std::string message) override { warnings.push_back(message); }
  void guest_error(std::string_view, std::string) override {}
};

// The handler's read: pop while the FIFO is not empty, at most eight words.
std::vector<std::uint32_t> Drain(MmioDevice& adc) {
  std::vector<std::uint32_t> words;
  // The size limit ends the loop after eight words even if the status still reports data.
  while (words.size() < 8 &&
         (adc.read(AdcShortBatch::kSsFstat0, 4) & AdcShortBatch::kFstatEmpty) == 0) {
    words.push_back(adc.read(AdcShortBatch::kSsFifo0, 4));
  }
  return words;
}

TEST(AdcShortBatchOverlay, HidesTheRestAndDropsItAtTheNextTrigger) {
  FakeAdc adc;
  QuietDiagnostics diagnostics;
  // Three words, every second batch, counted from batch 0: batches 0 and 2 are short and batch 1
  // is full.
  AdcShortBatch overlay(ShortBatchPlan{3, 2, 0});
  overlay.bind(adc, diagnostics);
  std::vector<unsigned> shorts;
  overlay.on_short = [&shorts](unsigned words) { shorts.push_back(words); };

  overlay.write(AdcShortBatch::kPssi, 4, 1);  // batch 0: short
  EXPECT_EQ(Drain(overlay), (std::vector<std::uint32_t>{100, 101, 102}));
  EXPECT_EQ(Drain(overlay).size(), 0u) << "stays empty until the next trigger";
  // Words 103 to 107 are still in the fake: the overlay reports empty without having popped them.
  EXPECT_EQ(adc.fifo.size(), 5u);
  overlay.write(AdcShortBatch::kPssi, 4, 1);  // batch 1: full, the five held back are gone
  // Had the leftovers survived the trigger, this list would begin with 103 instead of 100.
  EXPECT_EQ(Drain(overlay), (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  overlay.write(AdcShortBatch::kPssi, 4, 1);  // batch 2: short again
  EXPECT_EQ(Drain(overlay).size(), 3u);
  EXPECT_EQ(shorts, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(overlay.short_batches(), 2u);
  EXPECT_EQ(diagnostics.warnings.size(), 2u);
  EXPECT_EQ(diagnostics.warnings[0], "3 of 8 results delivered");
}

class RecordingSink final : public InterruptSink {
 public:
  std::vector<std::pair<unsigned, bool>> levels;
  void set_irq_level(unsigned irq, bool asserted) override { levels.emplace_back(irq, asserted); }
};

TEST(IrqHoldFilter, HoldsOneLineAndHandsOverItsPresentLevel) {
  RecordingSink core;
  IrqHold hold(14);
  InterruptSink& sink = hold.wrap(core);
  sink.set_irq_level(5, true);
  hold.hold();
  sink.set_irq_level(14, true);
  sink.set_irq_level(6, true);
  // Interrupt 14 is missing although it was raised before 6, so the hold stops its own line and
  // lets the others through at once.
  EXPECT_EQ(core.levels, (std::vector<std::pair<unsigned, bool>>{{5, true}, {6, true}}));
  hold.release();
  EXPECT_EQ(core.levels.back(), (std::pair<unsigned, bool>{14, true}));
  hold.hold();
  // The level changes three times during the hold; on release the core must end up with the last
  // one, low.
  sink.set_irq_level(14, false);
  sink.set_irq_level(14, true);
  sink.set_irq_level(14, false);
  hold.release();
  EXPECT_EQ(core.levels.back(), (std::pair<unsigned, bool>{14, false}));
}

TEST(StackStoreDecoder, KnowsTheStoresThroughSp) {
  struct Case {
    std::uint16_t first, second;
    bool store;
    const char* text;
  };
  // A 16-bit instruction has 0 as its second halfword. The negative rows are near misses: 0x9801
  // differs from the store 0x9001 only in the load bit, 0x6001 stores through r0, and "sub sp"
  // moves SP without storing.
  const std::vector<Case> cases = {
      {0xB510, 0, true, "push {r4, lr}"},
      {0xB40F, 0, true, "push {r0-r3}"},
      {0x9001, 0, true, "str r0, [sp, #4]"},
      {0xE92D, 0x41F0, true, "push.w {r4-r8, lr}"},
      {0xF84D, 0x4D04, true, "str.w r4, [sp, #-4]!"},
      {0xF8CD, 0x0008, true, "str.w r0, [sp, #8]"},
      {0xE9CD, 0x0100, true, "strd r0, r1, [sp]"},
      {0xED2D, 0x8B02, true, "vpush {d8}"},
      {0xBD10, 0, false, "pop {r4, pc}"},
      {0x9801, 0, false, "ldr r0, [sp, #4]"},
      {0x6001, 0, false, "str r1, [r0]"},
      {0xF8D0, 0x1000, false, "ldr.w r1, [r0]"},
      {0xE8BD, 0x8010, false, "pop.w {r4, pc}"},
      {0xB082, 0, false, "sub sp, #8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoresThroughSp(c.first, c.second), c.store) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::sim
