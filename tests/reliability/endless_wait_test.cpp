// The endless-wait stop through quorvel-sim, on a tiny image that polls UART0 for a received
// byte with no host endpoint to send one: exit 5 and one stderr line saying what it polls, at
// which PC and function, and why nothing will change it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::sim {
namespace {

TEST(EndlessWaitReport, PollForInputThatNobodySendsExitsFive) {
  const std::string err = std::string(QUORVEL_TEST_OUTPUT) + "/wait_uart.err";
  const std::string command = std::string(QUORVEL_SIM_PATH) + " --duration 10s --uart0 none " +
                              QUORVEL_WAIT_UART_IMAGE + " 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream e(err);
  std::stringstream text;
  text << e.rdbuf();
  const std::string line = text.str();
  EXPECT_EQ(WEXITSTATUS(status), 5) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("waits forever"), std::string::npos) << line;
  EXPECT_NE(line.find("(wait_input)"), std::string::npos) << line;
  EXPECT_NE(line.find("UART0 +0x018 (0x4000C018)"), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvel::sim
