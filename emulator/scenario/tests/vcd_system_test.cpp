// The VCD trace of the real image through quorvel-sim, read back by the strict reader: the UART0
// TX line decoded bit by bit at the programmed rate gives exactly the console's bytes, PA4 is
// driven low at bring-up and stays low at 1.0 V, and AIN3 carries the input volts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "trace/tests/vcd_reader.h"

namespace quorvel::sim {
namespace {

using testing::ReadVcd;
using testing::VcdTrace;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Decodes an 8-N-1 line: a falling edge starts a frame; bits are sampled mid-bit.
std::string DecodeUart(const VcdTrace& trace, const std::string& name, double bit_ns) {
  std::string bytes;
  const auto& changes = trace.of(name);
  std::uint64_t busy_until = 0;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (changes[i].value != "0" || changes[i - 1].value != "1" || changes[i].time < busy_until) {
      continue;
    }
    const double start = static_cast<double>(changes[i].time);
    unsigned byte = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const auto at = static_cast<std::uint64_t>(start + (1.5 + bit) * bit_ns);
      if (trace.at(name, at) == "1") {
        byte |= 1u << bit;
      }
    }
    EXPECT_EQ(trace.at(name, static_cast<std::uint64_t>(start + 9.5 * bit_ns)), "1")
        << "stop bit of byte " << bytes.size();
    bytes.push_back(static_cast<char>(byte));
    busy_until = static_cast<std::uint64_t>(start + 9.75 * bit_ns);
  }
  return bytes;
}

TEST(VcdOfFirmware, UartBitsPinAndInputAtVirtualTime) {
  const auto vcd = std::filesystem::temp_directory_path() /
                   ("quorvel-vcd-system-test-" + std::to_string(::getpid()) + ".vcd");
  const std::string command = std::string(QUORVEL_SIM) + " --duration 1.3s --ain3 1.0 " +
                              "--uart0 none --vcd " + vcd.string() + " " + QUORVEL_FIRMWARE_ELF;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const VcdTrace trace = ReadVcd(ReadFile(vcd));
  std::filesystem::remove(vcd);

  EXPECT_EQ(trace.timescale, "1ns");
  EXPECT_NEAR(static_cast<double>(trace.end_time), 1.3e9, 1e4);
  // 115200 bit/s from 40 MHz with IBRD 21, FBRD 45: 16 x 21.703125 clocks a bit.
  const double bit_ns = 16.0 * (21.0 + 45.0 / 64.0) / 40e6 * 1e9;
  EXPECT_EQ(DecodeUart(trace, "UART0_TX", bit_ns),
            "ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n999\r\n999\r\n999\r\n");
  EXPECT_TRUE(trace.of("UART1_TX").size() == 1 && trace.of("UART1_TX")[0].value == "1");

  ASSERT_EQ(trace.of("PA4").size(), 2u);  // undriven, then low for good
  EXPECT_EQ(trace.of("PA4")[0].value, "z");
  EXPECT_EQ(trace.of("PA4")[1].value, "0");
  EXPECT_LT(trace.of("PA4")[1].time, 1'000'000u);  // driven within the first millisecond

  ASSERT_FALSE(trace.of("AIN3").empty());
  EXPECT_EQ(trace.of("AIN3").back().value, "1");
}

}  // namespace
}  // namespace quorvel::sim
