// The control loop on a scripted ADC: which passes take a reading, the threshold and the hold,
// PA4 written on readings only, the batch of a reading pass discarded, and batches completing
// right before, during and right after the masked reset of flag and sum.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_harness.h"

namespace quorvel::app_test {
namespace {

// Batches and the millivolt reading each gives (eight equal samples).
const std::vector<uint32_t> kHighA = Eight(3500);  // 2819
const std::vector<uint32_t> kHighB = Eight(3800);  // 3061
const std::vector<uint32_t> kHighC = Eight(4000);  // 3222
const std::vector<uint32_t> kFull = Eight(4095);   // 3299
const std::vector<uint32_t> kLowA = Eight(1000);   // 805
const std::vector<uint32_t> kLowB = Eight(2000);   // 1611
const std::vector<uint32_t> kGround = Eight(0);    // 0

struct LoopCase {
  const char* name;
  std::vector<Batch> batches;
  std::vector<std::vector<Call>> passes;  // expected calls of main, one list per pass
  bool pa4High;                           // PA4 after the last pass
};

class Loop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loop, PassesAsExpected) {
  const LoopCase& c = GetParam();
  const MainRun run = RunMain(c.batches, static_cast<unsigned>(c.passes.size()));
  ASSERT_EQ(run.passes.size(), c.passes.size());
  for (size_t i = 0; i < c.passes.size(); ++i) {
    EXPECT_EQ(run.passes[i], c.passes[i]) << "pass " << i + 1;
  }
  EXPECT_EQ(fake::PinHigh(kPortABase, kPin4), c.pa4High);
}

std::string CaseName(const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Readings, Loop,
    ::testing::Values(
        LoopCase{
            "Reading2600IsLowAndHolds", {{Eight(3228)}}, {NoReading(), LowReading(2600)}, false},
        LoopCase{"Reading2601IsHighWithoutHold",
                 {{Eight(3229)}},  // sum 20808
                 {NoReading(), HighReading(2601)},
                 true},
        LoopCase{"Sum20807TruncatesTo2600AndIsLow",
                 {{{3229, 3229, 3229, 3229, 3229, 3229, 3229, 3228}}},
                 {NoReading(), LowReading(2600)},
                 false},
        LoopCase{"GroundReadsZeroAndIsLow", {{kGround}}, {NoReading(), LowReading(0)}, false},
        LoopCase{"FullScaleReads3299", {{kFull}}, {NoReading(), HighReading(3299)}, true},
        LoopCase{"NoBatchNoReading", {}, {NoReading(), NoReading(), NoReading()}, false},
        // The batch started in a reading pass completes while the reading is printed.
        LoopCase{"BatchOfHighReadingPassIsDiscarded",
                 {{kHighA}, {kHighB}, {kHighC}},
                 {NoReading(), HighReading(2819), NoReading(), HighReading(3222)},
                 true},
        LoopCase{"BatchOfLowReadingPassIsDiscardedByTheHold",
                 {{kLowA}, {kLowB, "SysCtlDelay"}, {kGround}},
                 {NoReading(), LowReading(805), NoReading(), LowReading(0)},
                 false},
        // Batches that complete after the reset are read by the very next pass.
        LoopCase{"HeldHighIsReadAndWrittenEveryPass",
                 {{kHighA},
                  {kHighB, "IntMasterEnable"},
                  {kHighC, "IntMasterEnable"},
                  {kFull, "IntMasterEnable"}},
                 {NoReading(), HighReading(2819), HighReading(3061), HighReading(3222)},
                 true},
        LoopCase{"Pa4FollowsEachReading",
                 {{kHighA}, {kLowA, "IntMasterEnable"}, {kHighB}, {kFull}},
                 {NoReading(), HighReading(2819), LowReading(805), NoReading(), HighReading(3299)},
                 true}),
    CaseName);

// The reading pass reads batch A; batch B completes at the moment of the reset.
INSTANTIATE_TEST_SUITE_P(
    ResetRace, Loop,
    ::testing::Values(
        // Added before the reset: discarded whole, the next pass finds nothing.
        LoopCase{"RightBeforeIsDiscardedWhole",
                 {{kHighA}, {kHighB, "GPIOPinWrite"}, {kHighC}},
                 {NoReading(), HighReading(2819), NoReading(), HighReading(3222)},
                 true},
        // Held back by the mask and added after both stores: the next reading, in full.
        LoopCase{"DuringIsTheNextReadingInFull",
                 {{kHighA}, {kHighB, "IntMasterDisable"}, {kHighC}},
                 {NoReading(), HighReading(2819), HighReading(3061), NoReading()},
                 true},
        LoopCase{"RightAfterIsTheNextReadingInFull",
                 {{kHighA}, {kHighB, "IntMasterEnable"}, {kHighC}},
                 {NoReading(), HighReading(2819), HighReading(3061), NoReading()},
                 true},
        LoopCase{"DuringAfterLowReadingIsTheNextReading",
                 {{kLowA}, {kHighB, "IntMasterDisable"}, {kHighC}},
                 {NoReading(), LowReading(805), HighReading(3061), NoReading()},
                 true}),
    CaseName);

TEST(LoopFirstPass, TakesNoReadingAndLeavesTheBatchPending) {
  const MainRun run = RunMain({{Eight(3229)}}, 1);
  ASSERT_EQ(run.passes.size(), 1u);
  EXPECT_EQ(run.passes[0], NoReading());
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(sum, 20808u);
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(fake::PinHigh(kPortABase, kPin4));
}

// The loop takes a reading only when flag is exactly 1.
TEST(LoopFlag, OtherNonZeroValueTakesNoReading) {
  unsigned triggers = 0;
  const MainRun run = RunMain({{kHighA}}, 2, [&](const Call& call) {
    if (call.depth == 0 && call.name == "ADCProcessorTrigger" && ++triggers == 2) {
      flag = 2;
    }
  });
  ASSERT_EQ(run.passes.size(), 2u);
  EXPECT_EQ(run.passes[1], NoReading());
  EXPECT_EQ(value, 0);
}

// Both stores of the reset lie between masking and unmasking, and a batch that completes while
// interrupts are masked is still pending when the mask is lifted.
TEST(LoopReset, StoresLieInsideTheMaskedWindow) {
  struct Seen {
    unsigned char flag;
    uint32_t sum;
    bool pending;
  };
  std::optional<Seen> atMask;
  std::optional<Seen> atUnmask;
  const MainRun run = RunMain({{kHighA}, {kHighB, "IntMasterDisable"}}, 3, [&](const Call& call) {
    const Seen now{flag, sum, fake::InterruptPending(kAdc0Seq0Vector)};
    if (call.name == "IntMasterDisable" && !atMask) {
      atMask = now;
    } else if (call.name == "IntMasterEnable" && call.depth == 0 && atMask && !atUnmask) {
      atUnmask = now;
    }
  });
  ASSERT_TRUE(atMask && atUnmask);
  EXPECT_EQ(atMask->flag, 1);  // the reading's batch is still there when the mask is set
  EXPECT_EQ(atMask->sum, 8u * 2819);
  EXPECT_TRUE(atMask->pending);  // batch B has completed, its handler waits
  EXPECT_EQ(atUnmask->flag, 0);
  EXPECT_EQ(atUnmask->sum, 0u);
  EXPECT_TRUE(atUnmask->pending);
  ASSERT_EQ(run.passes.size(), 3u);
  EXPECT_EQ(run.passes[2], HighReading(3061));
}

}  // namespace
}  // namespace quorvel::app_test
