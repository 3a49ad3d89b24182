// Interrupt driver on the register fake: device interrupts by vector number land on the right
// NVIC set/clear-enable bit with one direct write, and vectors without an NVIC enable (the
// core's own exceptions 0-15, numbers past the last device interrupt) touch nothing.
#include "driverlib/interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inc/hw_ints.h"
#include "register_fake.h"

namespace quorvel::driver_test {
namespace {

struct NvicCase {
  uint32_t vector;
  uint32_t bank;  // 0..4: ISERn/ICERn
  uint32_t bit;
};
constexpr NvicCase kNvicCases[] = {
    {INT_ADC0SS0, 0, 1u << 14},             // IRQ 14
    {INT_UART0, 0, 1u << 5},                // IRQ 5
    {INT_UART2_TM4C123, 1, 1u << 1},        // IRQ 33
    {INT_GPIOA_TM4C123, 0, 1u << 0},        // IRQ 0
    {47, 0, 1u << 31},                      // IRQ 31
    {48, 1, 1u << 0},                       // IRQ 32
    {INT_PWM1_FAULT_TM4C123, 4, 1u << 10},  // IRQ 138, the last one
};

TEST(IntEnable, WritesTheVectorsSetEnableBit) {
  for (const NvicCase& c : kNvicCases) {
    SCOPED_TRACE("vector " + std::to_string(c.vector));
    RegisterFake fake;
    fake.Poke(addr::kNvicEn0 + 4 * c.bank, 0x00010000 & ~c.bit);  // another interrupt is on
    IntEnable(c.vector);
    EXPECT_EQ(fake.Log(), (std::vector<Access>{Write(addr::kNvicEn0 + 4 * c.bank, c.bit)}));
    EXPECT_EQ(fake.Peek(addr::kNvicEn0 + 4 * c.bank), (0x00010000 & ~c.bit) | c.bit);
  }
}

TEST(IntDisable, WritesTheClearEnableBitWithoutReadingIt) {
  for (const NvicCase& c : kNvicCases) {
    SCOPED_TRACE("vector " + std::to_string(c.vector));
    RegisterFake fake;
    fake.Poke(addr::kNvicEn0 + 4 * c.bank, 0xFFFFFFFF);
    IntDisable(c.vector);
    EXPECT_EQ(fake.Log(), (std::vector<Access>{Write(addr::kNvicDis0 + 4 * c.bank, c.bit)}));
    EXPECT_EQ(fake.Peek(addr::kNvicEn0 + 4 * c.bank), ~c.bit) << "every other one stays on";
  }
}

TEST(IntEnable, VectorsWithoutAnEnableTouchNothing) {
  // Every core exception (the configurable faults and SysTick included: their enables are not
  // in the NVIC), the first number past the last device interrupt, and numbers far out.
  std::vector<uint32_t> vectors;
  for (uint32_t vector = 0; vector < 16; ++vector) {
    vectors.push_back(vector);
  }
  vectors.insert(vectors.end(), {NUM_INTERRUPTS, 1000, 0xFFFFFFEF, 0xFFFFFFFF});
  static_assert(FAULT_MPU < 16 && FAULT_USAGE < 16 && FAULT_SYSTICK == 15);
  for (uint32_t vector : vectors) {
    SCOPED_TRACE("vector " + std::to_string(vector));
    RegisterFake fake;
    IntEnable(vector);
    IntDisable(vector);
    EXPECT_TRUE(fake.Log().empty());
  }
}

}  // namespace
}  // namespace quorvel::driver_test
