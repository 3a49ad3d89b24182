// Interrupt driver on the register fake: device interrupts by vector number land on the right
// NVIC set/clear-enable bit with one direct write, fault and SysTick enables change only their
// own bit, and vectors without an enable touch nothing.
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

TEST(IntEnable, SystemHandlersChangeOnlyTheirOwnBit) {
  struct Case {
    uint32_t vector;
    uint32_t address;
    uint32_t bit;
    uint32_t others;  // bits already set in the register
  };
  const Case cases[] = {
      {FAULT_MPU, addr::kShcsr, 1u << 16, 0x00061000},
      {FAULT_BUS, addr::kShcsr, 1u << 17, 0x00050400},
      {FAULT_USAGE, addr::kShcsr, 1u << 18, 0x00030800},
      {FAULT_SYSTICK, addr::kStCtrl, 1u << 1, 0x00000005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("vector " + std::to_string(c.vector));
    RegisterFake fake;
    fake.Poke(c.address, c.others);
    IntEnable(c.vector);
    EXPECT_EQ(fake.Peek(c.address), c.others | c.bit);
    IntDisable(c.vector);
    EXPECT_EQ(fake.Peek(c.address), c.others);
    for (const Access& a : fake.Log()) {
      EXPECT_EQ(a.address, c.address) << a;
    }
  }
}

TEST(IntEnable, VectorsWithoutAnEnableTouchNothing) {
  const uint32_t vectors[] = {0,           1,  FAULT_NMI,    FAULT_HARD,     7,    FAULT_SVCALL,
                              FAULT_DEBUG, 13, FAULT_PENDSV, NUM_INTERRUPTS, 1000, 0xFFFFFFFF};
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
