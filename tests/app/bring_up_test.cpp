// Bring-up of main: the exact calls, arguments and order up to the first trigger of the loop,
// with ConfigureUART's calls in their place and the console's own driver calls left out (they
// belong to the console library and are tested there).
#include <gtest/gtest.h>

#include <vector>

#include "app_harness.h"

namespace quorvel::app_test {
namespace {

TEST(BringUp, CallsEveryStepInOrderWithItsArguments) {
  const std::vector<Call> expected = {
      {"SysCtlClockSet", {0x02400540}},                        // 1: 40 MHz from the PLL
      {"SysCtlPeripheralEnable", {0xf0000800}},                // 2: GPIOA
      {"GPIOPinTypeGPIOOutput", {0x40004000, 0x10}},           // 3: PA4 output
      {"GPIOPinWrite", {0x40004000, 0x10, 0}},                 // 4: PA4 low
      {"IntMasterEnable", {}},                                 // 5
      {"SysCtlPeripheralEnable", {0xf0000800}},                // 6.1 ConfigureUART: GPIOA
      {"SysCtlPeripheralEnable", {0xf0001800}},                // 6.2 UART0
      {"GPIOPinConfigure", {0x00000001}},                      // 6.3 PA0 U0RX
      {"GPIOPinConfigure", {0x00000401}},                      // 6.4 PA1 U0TX
      {"GPIOPinTypeUART", {0x40004000, 0x03}},                 // 6.5 PA0 | PA1
      {"SysCtlClockGet", {}},                                  // 6.6
      {"UARTStdioConfig", {0, 115200, 40000000}},              // 6.7 console on UART0
      {"SysCtlPeripheralEnable", {0xf0003800}},                // 7: ADC0
      Printf("ADC ->\n"),                                      // 8: banner
      Printf("  Input Pin: AIN3/PE0\n\n"),                     //
      {"SysCtlPeripheralEnable", {0xf0000804}},                // 9: GPIOE
      {"GPIOPinTypeADC", {0x40024000, 0x01}},                  // 10: PE0 = AIN3
      {"ADCSequenceConfigure", {0x40038000, 0, 0, 0}},         // 11: processor trigger, priority 0
      {"ADCSequenceStepConfigure", {0x40038000, 0, 0, 0x03}},  // 12..18: AIN3
      {"ADCSequenceStepConfigure", {0x40038000, 0, 1, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 2, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 3, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 4, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 5, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 6, 0x03}},
      {"ADCSequenceStepConfigure", {0x40038000, 0, 7, 0x63}},  // 19: AIN3 | IE | END
      {"ADCIntEnable", {0x40038000, 0}},                       // 20
      {"IntEnable", {30}},                                     // 21: INT_ADC0SS0
      {"ADCSequenceEnable", {0x40038000, 0}},                  // 22
      {"ADCIntClear", {0x40038000, 0}},                        // 23
  };
  const MainRun run = RunMain({}, 0);
  EXPECT_EQ(run.bringUp, expected);
  // The loop begins with the trigger, and nothing else has run.
  EXPECT_EQ(run.mainCalls.size(), expected.size() + 1);
  EXPECT_TRUE(fake::CallsNamed("Interrupt").empty());
}

TEST(BringUp, LeavesPa4LowOutputAndConsoleOnUart0) {
  RunMain({}, 0);
  EXPECT_FALSE(fake::PinHigh(kPortABase, kPin4));
  // ConfigureUART touches port A only through PA0/PA1 calls: PA4 is written once, low.
  EXPECT_EQ(fake::CallsNamed("GPIOPinWrite"),
            (std::vector<Call>{{"GPIOPinWrite", {kPortABase, kPin4, 0}}}));
  const fake::UartSetup uart = fake::UartState(kUart0Base);
  EXPECT_TRUE(uart.enabled);
  EXPECT_EQ(uart.clock, kClockHz);
  EXPECT_EQ(uart.baud, 115200u);
  EXPECT_TRUE(fake::MasterEnabled());
  EXPECT_TRUE(fake::InterruptEnabled(kAdc0Seq0Vector));
}

}  // namespace
}  // namespace quorvel::app_test
