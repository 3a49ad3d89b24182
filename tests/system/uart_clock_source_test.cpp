// UART0 clocked from PIOSC (UARTCC = 5) at an 80 MHz system clock, through quorvel-sim as a
// user runs it: the VCD draws TX bits 8.6875 us wide (115200 bit/s from 16 MHz with IBRD 8,
// FBRD 44) and bytes sent to the firmware arrive one 86.875 us frame apart, so every byte of a
// burst comes back in the firmware's echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/tests/vcd_reader.h"

namespace {

using quorvel::sim::testing::ReadVcd;
using quorvel::sim::testing::VcdTrace;

constexpr double kBitNs = 16.0 * (8.0 + 44.0 / 64.0) / 16e6 * 1e9;  // 8687.5 ns
constexpr double kFrameNs = 10 * kBitNs;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Start times (falling edges from idle) of the frames on a TX line.
std::vector<std::uint64_t> FrameStarts(const VcdTrace& trace, const std::string& name) {
  std::vector<std::uint64_t> starts;
  const auto& changes = trace.of(name);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    const bool falling = changes[i].value == "0" && changes[i - 1].value == "1";
    if (falling &&
        (starts.empty() || static_cast<double>(changes[i].time - starts.back()) > 9.5 * kBitNs)) {
      starts.push_back(changes[i].time);
    }
  }
  return starts;
}

TEST(UartClockSource, PioscTimesTheVcdBitsAndTheReceivedBytes) {
  const auto vcd = std::filesystem::temp_directory_path() /
                   ("quorvel-uart-piosc-" + std::to_string(getpid()) + ".vcd");
  const std::string command = std::string(QUORVEL_SIM_PATH) + " --uart0 none --vcd " +
                              vcd.string() + " --scenario " + QUORVEL_SYSTEM_FILES +
                              "/uart-piosc-echo.yaml " + QUORVEL_UART_PIOSC_IMAGE_PATH;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const VcdTrace trace = ReadVcd(ReadFile(vcd));
  std::filesystem::remove(vcd);

  const std::vector<std::uint64_t> starts = FrameStarts(trace, "UART0_TX");
  ASSERT_EQ(starts.size(), 6u) << "\"Hi\" and the four echoed bytes";
  // 'U' (0x55) toggles the line at every bit boundary: ten edges one bit apart.
  const auto& changes = trace.of("UART0_TX");
  std::size_t first = 0;
  while (changes[first].time != starts[2]) {
    ++first;
  }
  for (std::size_t k = 1; k < 10; ++k) {
    EXPECT_NEAR(static_cast<double>(changes[first + k].time - changes[first + k - 1].time), kBitNs,
                2.0)
        << "bit " << k << " of the first echo";
  }
  for (std::size_t k = 3; k < starts.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(starts[k] - starts[k - 1]), kFrameNs, 100.0)
        << "echo " << k - 2 << " follows the byte received one frame after the one before";
  }
}

}  // namespace
