// The stack watch's bookkeeping: the low-water mark from the depths blocks reached and from
// exception frames, depths outside the stack ignored, and the overflow reported once.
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

TEST(StackWatch, LowWaterIsTheDeepestBlockOrFrameInTheRegion) {
  Watch w;
  EXPECT_FALSE(w.watch.low_water());
  w.watch.reached(0x200001F0, 0x100, 0x200001F8);
  w.watch.reached(0x200001F8, 0x104, 0x200001F8);
  EXPECT_EQ(w.watch.low_water(), 0x200001F0u);
  w.watch.frame(0x200001C0, 0x1234);
  EXPECT_EQ(w.watch.low_water(), 0x200001C0u);
  w.watch.reset_low_water();
  EXPECT_FALSE(w.watch.low_water());
  EXPECT_TRUE(w.overflows.empty());
}

TEST(StackWatch, DepthsAboveTheStackAreNotCounted) {
  Watch w;
  w.watch.reached(kHigh, 0x100, kHigh);  // SP at the top: nothing used yet
  w.watch.reached(0x20001000, 0x100, 0x20001000);
  w.watch.frame(0x20001000, 0x100);
  EXPECT_FALSE(w.watch.low_water());
  StackWatch off;  // not watching: nothing is counted
  off.reached(0x20000000, 0x100, 0x20000000);
  EXPECT_FALSE(off.low_water());
}

TEST(StackWatch, FirstDepthBelowTheRegionIsReportedOnce) {
  Watch w;
  w.watch.reached(kLow, 0x100, kLow);  // exactly full: no overflow
  EXPECT_TRUE(w.overflows.empty());
  w.watch.reached(kLow - 16, 0x200, kLow - 8);
  w.watch.reached(kLow - 64, 0x300, kLow - 64);
  w.watch.frame(kLow - 96, 0x400);
  ASSERT_EQ(w.overflows.size(), 1u);
  EXPECT_EQ(w.overflows[0].address, kLow - 16);
  EXPECT_EQ(w.overflows[0].pc, 0x200u);
  EXPECT_EQ(w.overflows[0].sp, kLow - 8);
  EXPECT_FALSE(w.overflows[0].frame);
  EXPECT_EQ(w.watch.low_water(), kLow - 96);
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
