// The endless-wait stop through quorvel-sim, on tiny images that poll for something: exit 5 and
// one stderr line naming what the loop waits on (register and bit, or memory and its symbol),
// its PC and function, and why nothing will change it; and never for a wait that a pin driven
// from outside, an interrupt handler, a scheduled byte, a watchdog or another task could end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::sim {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
};

Outcome RunSim(const std::string& image, const std::string& args, const std::string& name) {
  const std::string err = std::string(QUORVEL_TEST_OUTPUT) + "/" + name + ".err";
  const std::string command =
      std::string(QUORVEL_SIM_PATH) + " --uart0 none --quiet " + args + " " + image + " 2>" + err;
  const int status = std::system(command.c_str());
  Outcome outcome;
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  }
  std::ifstream e(err);
  std::stringstream text;
  text << e.rdbuf();
  outcome.err = text.str();
  return outcome;
}

TEST(EndlessWaitReport, PollForInputThatNobodySendsExitsFive) {
  const Outcome run = RunSim(QUORVEL_WAIT_UART_IMAGE, "--duration 10s", "wait_uart");
  const std::string& line = run.err;
  EXPECT_EQ(run.exit_code, 5) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("waits forever"), std::string::npos) << line;
  EXPECT_NE(line.find("(wait_input)"), std::string::npos) << line;
  EXPECT_NE(line.find("UART0 FR RXFE (0x4000C018)"), std::string::npos) << line;
}

struct WaitCase {
  const char* name;
  int image;         // wait_case_N.elf (the cases are described in wait_cases.S)
  const char* args;  // beyond --uart0 none --quiet
  bool forever;
  std::vector<std::string> says;  // on the one stderr line, when forever
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitsWithEventsAlive : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitsWithEventsAlive, StopsOnlyWhenNothingCanEndTheWait) {
  const WaitCase& c = GetParam();
  const std::string image =
      std::string(QUORVEL_WAIT_CASE_IMAGES) + "/wait_case_" + std::to_string(c.image) + ".elf";
  const Outcome run = RunSim(image, c.args, c.name);
  if (!c.forever) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("waits forever"), std::string::npos) << run.err;
    return;
  }
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  for (const std::string& text : c.says) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << " in: " << run.err;
  }
}

const std::string kRxfe = "on UART0 FR RXFE (0x4000C018)";
const std::string kFlag = "on memory at 0x20000100 (flag)";

INSTANTIATE_TEST_SUITE_P(
    EndlessWait, WaitsWithEventsAlive,
    ::testing::Values(
        WaitCase{"UartReceiveWhileSysTickInterrupts",
                 0,
                 "--duration 1s",
                 true,
                 {"(wait_input)", kRxfe, "only input from outside the board", "interrupts"}},
        WaitCase{"FlagWhileSysTickCountsWithoutInterrupt",
                 1,
                 "--duration 1s",
                 true,
                 {"(wait_flag)", kFlag, "no exception can be taken"}},
        WaitCase{"FlagWithPrimaskSet",
                 2,
                 "--duration 1s --no-skip",
                 true,
                 {"(wait_flag)", kFlag, "no exception can be taken"}},
        WaitCase{"UartReceiveUnderAVcdTrace",
                 7,
                 "--duration 1s --vcd " QUORVEL_TEST_OUTPUT "/wait_vcd.vcd",
                 true,
                 {"(wait_input)", kRxfe}},
        WaitCase{"FlagOnceTheHandlerTurnsItsInterruptOff",
                 8,
                 "--duration 1s --no-skip",
                 true,
                 {"(wait_flag)", kFlag, "no exception can be taken"}},
        WaitCase{"FlagSetByTheSysTickHandler", 3, "--duration 50ms", false, {}},
        WaitCase{"PinDrivenFromOutside", 4, "--duration 50ms --pin PF4=0@10ms", false, {}},
        WaitCase{"WatchdogRunning", 5, "--duration 50ms", false, {}},
        WaitCase{"TaskOnTheProcessStack", 6, "--duration 50ms", false, {}},
        WaitCase{"ByteScheduledByAScenario",
                 0,
                 "--duration 50ms --scenario " QUORVEL_TEST_FILES "/wait_send.yaml",
                 false,
                 {}}),
    [](const ::testing::TestParamInfo<WaitCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvel::sim
