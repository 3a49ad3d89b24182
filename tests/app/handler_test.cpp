// The sequence-complete handler on its own: acknowledgement before the FIFO is drained, the
// per-sample millivolt conversion, the batch sums, short and long FIFOs, and flag raised with
// the batch added.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.h"

namespace quorvel::app_test {
namespace {

// Reset also drops any hook left by an earlier test, and clearing the module state gives each test
// a zeroed sample buffer.
class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ClearModuleState();
  }

  // Calls the handler directly rather than raising the interrupt, so neither the mask nor the
  // vector enable matters, and its driver calls are logged at depth 0.
  static void Deliver(const std::vector<uint32_t>& words) {
    fake::QueueFifo(kAdc0Base, 0, words);
    ADC0Sequence0Handler();
  }
};

// Acknowledging first matters because a clear issued after the drain could wipe out the request of
// a batch that finished in between.
TEST_F(Handler, AcknowledgesThenDrainsOnceThenRaisesFlag) {
  struct Seen {
    unsigned char flag;
    uint32_t sum;
  };
  std::vector<Seen> seen;
  // Samples both variables after each driver call. The hook refers to a local, so no driver call
  // may follow this test until Reset removes it.
  fake::SetCallHook([&](const Call&) { seen.push_back({flag, sum}); });
  Deliver(Eight(4095));
  // The whole log is compared, so a second drain or any extra driver call fails the test.
  EXPECT_EQ(fake::Calls(), (std::vector<Call>{{"ADCIntClear", {kAdc0Base, 0}},
                                              {"ADCSequenceDataGet", {kAdc0Base, 0}}}));
  // Nothing of the batch is visible while the driver is being called.
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.flag, 0);
    EXPECT_EQ(s.sum, 0u);
  }
  EXPECT_EQ(flag, 1);
  // 8 * 3299: the handler stores the plain sum of millivolts and leaves the averaging to main.
  EXPECT_EQ(sum, 26392u);
}

// Eight equal results: each is truncated to whole millivolts before the eight are added.
struct ConversionRow {
  uint32_t raw;
  uint32_t millivolts;
};

// Handler already derives from Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class HandlerConversion : public Handler, public ::testing::WithParamInterface<ConversionRow> {};

TEST_P(HandlerConversion, AddsEightTruncatedSamples) {
  Deliver(Eight(GetParam().raw));
  EXPECT_EQ(sum, 8 * GetParam().millivolts);
  EXPECT_EQ(flag, 1);  // also for a batch that adds nothing
}

// The rows fit raw * 3300 / 4096 rounded down: 3227 gives 2599.88, hence 2599, and 4095 gives
// 3299.19, hence 3299. Codes 3228 and 3229 lie on either side of the loop's threshold, 2600 being
// low and 2601 high. Raw values must differ, because they form the test names.
INSTANTIATE_TEST_SUITE_P(Rows, HandlerConversion,
                         ::testing::Values(ConversionRow{0, 0}, ConversionRow{1, 0},
                                           ConversionRow{2, 1}, ConversionRow{2048, 1650},
                                           ConversionRow{3227, 2599}, ConversionRow{3228, 2600},
                                           ConversionRow{3229, 2601}, ConversionRow{4094, 3298},
                                           ConversionRow{4095, 3299}),
                         [](const auto& row) { return "Raw" + std::to_string(row.param.raw); });

struct BatchRow {
  // Becomes the test name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<uint32_t> words;
  uint32_t sum;
};

class HandlerBatch : public Handler, public ::testing::WithParamInterface<BatchRow> {};

TEST_P(HandlerBatch, SumsTheBatch) {
  Deliver(GetParam().words);
  EXPECT_EQ(sum, GetParam().sum);
  EXPECT_EQ(flag, 1);
}

// StepsInOrder adds 0 + 0 + 1 + 1650 + 2599 + 2600 + 3298 + 3299 = 13447. The sum 20807 is one
// short of 8 * 2601, so dividing it by eight truncates to 2600.
INSTANTIATE_TEST_SUITE_P(
    Rows, HandlerBatch,
    ::testing::Values(
        // 1 mV + 2 mV, not the 4 mV of the summed code 5.
        BatchRow{"TwoAndThreeGiveThree", {2, 3, 0, 0, 0, 0, 0, 0}, 3},
        BatchRow{"FullScale", Eight(4095), 26392}, BatchRow{"AllAt2600", Eight(3228), 20800},
        BatchRow{"AllAt2601", Eight(3229), 20808},
        BatchRow{"SevenAt2601OneAt2600", {3229, 3229, 3229, 3229, 3229, 3229, 3229, 3228}, 20807},
        BatchRow{"StepsInOrder", {0, 1, 2, 2048, 3227, 3228, 4094, 4095}, 13447}),
    [](const auto& row) { return std::string(row.param.name); });

// FIFOs that do not hold exactly eight results: the buffer keeps what was not refreshed and all
// eight entries are added; at most eight words are taken.
struct FifoRow {
  const char* name;
  // Without a value, the buffer still holds the zeros from SetUp.
  std::optional<std::vector<uint32_t>> previous;  // a batch handled (and reset) before
  std::vector<uint32_t> words;
  uint32_t sum;
  // Raw codes as read from the FIFO, not millivolts: the conversion must leave the buffer
  // unchanged.
  std::array<uint32_t, 8> buffer;
  size_t leftInFifo;
};

class HandlerFifo : public Handler, public ::testing::WithParamInterface<FifoRow> {};

TEST_P(HandlerFifo, AddsAllEightEntries) {
  const FifoRow& row = GetParam();
  if (row.previous) {
    Deliver(*row.previous);
    // Repeats main's reset, which leaves the sample buffer alone. ClearModuleState would zero it
    // and remove the stale entries these rows depend on; without any reset, the first batch's sum
    // would be counted again.
    flag = 0;
    sum = 0;
  }
  Deliver(row.words);
  EXPECT_EQ(sum, row.sum);
  // Raised even when the FIFO was empty, so the flag does not prove that new samples arrived.
  EXPECT_EQ(flag, 1);
  for (size_t i = 0; i < row.buffer.size(); ++i) {
    EXPECT_EQ(pui32ADC0Value[i], row.buffer[i]) << "entry " << i;
  }
  // Words beyond the eighth stay queued.
  EXPECT_EQ(fake::FifoDepth(kAdc0Base, 0), row.leftInFifo);
}

// FiveReAddStaleEntries replaces five of eight 2048 codes and expects 16495 + 4950 = 21445.
// EmptyReAddsWholeBatch reads nothing and still expects the earlier 13200. TenLeaveTwo expects 25
// from its first eight words, and neither 4095 reaches the sum.
INSTANTIATE_TEST_SUITE_P(Rows, HandlerFifo,
                         ::testing::Values(FifoRow{"FiveBeforeAnyBatch",
                                                   std::nullopt,
                                                   {4095, 4095, 4095, 4095, 4095},
                                                   5 * 3299,
                                                   {4095, 4095, 4095, 4095, 4095, 0, 0, 0},
                                                   0},
                                           FifoRow{"FiveReAddStaleEntries",
                                                   Eight(2048),
                                                   {4095, 4095, 4095, 4095, 4095},
                                                   5 * 3299 + 3 * 1650,
                                                   {4095, 4095, 4095, 4095, 4095, 2048, 2048, 2048},
                                                   0},
                                           FifoRow{"EmptyReAddsWholeBatch",
                                                   Eight(2048),
                                                   {},
                                                   8 * 1650,
                                                   {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048},
                                                   0},
                                           FifoRow{"TenLeaveTwo",
                                                   std::nullopt,
                                                   {1, 2, 3, 4, 5, 6, 7, 8, 4095, 4095},
                                                   0 + 1 + 2 + 3 + 4 + 4 + 5 +
                                                       6,  // 5 -> 4.03, 6 -> 4.83 mV
                                                   {1, 2, 3, 4, 5, 6, 7, 8},
                                                   2}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two batches without a reset between them accumulate to 13200 + 26392 = 39592. The flag must stay
// at 1 rather than count batches, because the loop takes a reading only when it is exactly 1.
TEST_F(Handler, BatchWhilePendingAddsAndKeepsFlag) {
  Deliver(Eight(2048));
  Deliver(Eight(4095));
  EXPECT_EQ(sum, 8u * 1650 + 26392);
  EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace quorvel::app_test
