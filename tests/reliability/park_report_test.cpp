// The report of a parked core through quorvel-sim, on a tiny image whose SVC handler writes a
// line into UART0's transmit FIFO and parks in `nop; b` at once: exit 3, and the whole line
// leaves the UART (at its own times) before the report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::sim {
namespace {

TEST(ParkReport, LineStillInTheTransmitFifoIsSentFirst) {
  const std::string dir = QUORVEL_TEST_OUTPUT;
  const std::string events = dir + "/park_uart.jsonl";
  const std::string err = dir + "/park_uart.err";
  const std::string command = std::string(QUORVEL_SIM_PATH) +
                              " --duration 1s --uart0 none --events " + events + " " +
                              QUORVEL_PARK_UART_IMAGE + " 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream e(err);
  std::stringstream report;
  report << e.rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 3) << report.str();
  EXPECT_NE(report.str().find("parked"), std::string::npos) << report.str();

  std::vector<nlohmann::json> lines;
  double fault_at = -1;
  std::ifstream in(events);
  for (std::string text; std::getline(in, text);) {
    const auto event = nlohmann::json::parse(text, nullptr, false);
    if (event.is_discarded()) continue;
    if (event.value("type", "") == "uart_line") lines.push_back(event);
    if (event.value("type", "") == "fault" && fault_at < 0) fault_at = event.value("t", -1.0);
  }
  ASSERT_EQ(lines.size(), 1u) << report.str();
  EXPECT_EQ(lines[0]["text"], "last words");
  // 12 frames of 10 bits at 115200 baud: the last stop bit leaves about 1.04 ms after start.
  EXPECT_GT(lines[0]["t"].get<double>(), 1.0e-3);
  EXPECT_LT(lines[0]["t"].get<double>(), 1.2e-3);
}

}  // namespace
}  // namespace quorvel::sim
