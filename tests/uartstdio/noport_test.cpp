// The console before any port is selected: no call ever uses 0 as a UART base. Output is
// consumed and dropped (UARTwrite still counts it), input returns at once with nothing.
// This program never selects a port successfully, so every test sees the start state.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_fake.h"
#include "driverlib/sysctl.h"
#include "utils/uartstdio.h"

namespace {

using quorvel::fake::Call;

class NoPort : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::fake::Reset(); }
};

TEST_F(NoPort, WriteDropsAndCounts) {
  EXPECT_EQ(UARTwrite("a\nb", 3), 3);
  UARTprintf("%d %s\n", 42, "x");
  EXPECT_TRUE(quorvel::fake::Calls().empty());
}

TEST_F(NoPort, GetsReturnsEmptyLineAtOnce) {
  quorvel::fake::FeedInput(0, "abc\r");
  std::array<char, 4> acBuf = {'#', '#', '#', '#'};
  EXPECT_EQ(UARTgets(acBuf.data(), acBuf.size()), 0);
  EXPECT_EQ(acBuf, (std::array<char, 4>{'\0', '#', '#', '#'}));
  char cGuard = '#';
  EXPECT_EQ(UARTgets(&cGuard, 0), 0);
  EXPECT_EQ(cGuard, '#');
  EXPECT_TRUE(quorvel::fake::Calls().empty());
}

TEST_F(NoPort, GetcReturnsZeroAtOnce) {
  quorvel::fake::FeedInput(0, "z");
  EXPECT_EQ(UARTgetc(), 0);
  EXPECT_TRUE(quorvel::fake::Calls().empty());
}

TEST_F(NoPort, AbsentOrOutOfRangePortSelectsNothing) {
  quorvel::fake::SetPresent(SYSCTL_PERIPH_UART0, false);
  UARTStdioConfig(0, 115200, 40000000);
  UARTStdioConfig(3, 115200, 40000000);
  const std::vector<Call> expected = {{"SysCtlPeripheralPresent", {SYSCTL_PERIPH_UART0}}};
  EXPECT_EQ(quorvel::fake::Calls(), expected);
  EXPECT_FALSE(quorvel::fake::IsEnabled(SYSCTL_PERIPH_UART0));
  EXPECT_EQ(UARTwrite("x", 1), 1);
  EXPECT_EQ(quorvel::fake::Calls(), expected);
}

}  // namespace
