// The stack watch's bookkeeping: the low-water mark from stores and frames, stores below the
// region judged against SP, and the overflow reported once.
#include "core/stack_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kLow = 0x20000100, kHigh = 0x20000200;

struct Overflow {
  std::uint32_t address, pc, sp;
  bool frame;
};

struct Watch {
  StackWatch watch;
  std::vector<Overflow> overflows;
  Watch() {
    watch.watch(kLow, kHigh);
    watch.on_overflow = [this](std::uint32_t address, std::uint32_t pc, std::uint32_t sp,
                               bool frame) {
      overflows.push_back({address, pc, sp, frame});
    };
  }
};

TEST(StackWatch, LowWaterIsTheLowestStoreOrFrameInTheRegion) {
  Watch w;
  EXPECT_FALSE(w.watch.low_water());
  w.watch.store(0x200001F0, [] { return 0u; });
  w.watch.store(0x200001F8, [] { return 0u; });
  EXPECT_EQ(w.watch.low_water(), 0x200001F0u);
  w.watch.frame(0x200001C0, 0x1234);
  EXPECT_EQ(w.watch.low_water(), 0x200001C0u);
  w.watch.reset_low_water();
  EXPECT_FALSE(w.watch.low_water());
  EXPECT_TRUE(w.overflows.empty());
}

TEST(StackWatch, StoreBelowTheRegionIsAnOverflowOnlyAtOrAboveSp) {
  Watch w;
  w.watch.store(0x200000F0, [] { return 0x400u; });  // a variable below the stack
  ASSERT_TRUE(w.watch.has_unjudged());
  w.watch.judge(0x20000180);  // SP above it: not a push
  EXPECT_FALSE(w.watch.has_unjudged());
  EXPECT_TRUE(w.overflows.empty());
  w.watch.store(0x200000F8, [] { return 0x500u; });
  w.watch.store(0x200000F4, [] { return 0x502u; });
  w.watch.judge(0x200000F4);  // SP moved down to them: a push past the bottom
  ASSERT_EQ(w.overflows.size(), 1u);
  EXPECT_EQ(w.overflows[0].address, 0x200000F8u);
  EXPECT_EQ(w.overflows[0].pc, 0x500u);
  EXPECT_FALSE(w.overflows[0].frame);
  EXPECT_EQ(w.watch.low_water(), 0x200000F4u);
  int asked = 0;
  w.watch.store(0x200000E0, [&asked] { return ++asked, 0u; });
  w.watch.judge(0x200000E0);
  EXPECT_EQ(w.overflows.size(), 1u) << "reported once";
  EXPECT_EQ(asked, 0) << "no PC needed once reported";
}

TEST(StackWatch, FrameBelowTheRegionIsReportedWithTheInterruptedPc) {
  Watch w;
  w.watch.frame(0x200000E0, 0x1234);
  ASSERT_EQ(w.overflows.size(), 1u);
  EXPECT_TRUE(w.overflows[0].frame);
  EXPECT_EQ(w.overflows[0].pc, 0x1234u);
  EXPECT_EQ(w.overflows[0].sp, 0x200000E0u);
}

}  // namespace
}  // namespace quorvel::sim
