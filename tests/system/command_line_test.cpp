// quorvel-sim as a user runs it: raw UART bytes on stdout, the exit codes for an end condition,
// a usage error and a parked core, and the summary object.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;
};

Result RunSim(const std::string& arguments) {
  const std::string command = std::string(QUORVEL_SIM_PATH) + " " + arguments;
  Result result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const std::string kImage = QUORVEL_FIRMWARE_ELF_PATH;

TEST(CommandLine, RawModeWritesExactlyTheUartBytes) {
  const Result r = RunSim("--ain3 0 --until-lines 4 --uart0 raw " + kImage);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n0\r\n");
}

TEST(CommandLine, SummaryReportsTheRun) {
  const Result r = RunSim("--ain3 3.3 --duration 100ms --uart0 none --summary - " + kImage);
  ASSERT_EQ(r.status, 0);
  const auto summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["ended"], "duration");
  EXPECT_NEAR(summary["virtual_seconds"].get<double>(), 0.1, 1e-6);
  EXPECT_GT(summary["instructions"].get<std::uint64_t>(), 0u);
  EXPECT_GT(summary["uart_bytes"].get<std::uint64_t>(), 33u);
  EXPECT_GE(summary["pin_edges"].get<std::uint64_t>(), 2u);  // low at bring-up, then high
}

struct UsageCase {
  const char* name;
  const char* arguments;
  const char* says;
};

class CommandLineUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CommandLineUsage, ExitsWithTwoAndOneLine) {
  const Result r = RunSim(std::string(GetParam().arguments) + " 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLineUsage,
    ::testing::Values(
        UsageCase{"BadWaveform", "--ain3 wobble:1 " QUORVEL_FIRMWARE_ELF_PATH, "--ain3"},
        UsageCase{"BadDuration", "--duration 5parsecs " QUORVEL_FIRMWARE_ELF_PATH, "--duration"},
        UsageCase{"BadUartMode", "--uart0 loud " QUORVEL_FIRMWARE_ELF_PATH, "--uart0"},
        UsageCase{"MissingImage", "/nonexistent/quorvel.elf", "cannot open"},
        UsageCase{"NotAnElf", "/etc/hostname", "not an ELF file"}),
    [](const ::testing::TestParamInfo<UsageCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(CommandLine, ParkedCoreExitsWithThreeAndNamesTheHandler) {
  // The core tests' fault image with no configuration runs an FP instruction before enabling
  // the FPU: NOCP, escalated to HardFault, parked in FaultISR.
  const Result r =
      RunSim(std::string("--duration 10ms --uart0 none ") + QUORVEL_FAULT_IMAGE_PATH + " 2>&1");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("FaultISR"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HardFault"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NOCP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FORCED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stacked PC"), std::string::npos) << r.out;
}

TEST(CommandLine, ResetRequestResetsTheChipAndTheRunGoesOn) {
  // The core tests' reset image requests a system reset twice, then stops at a breakpoint,
  // which with no debugger attached is a HardFault that parks in FaultISR.
  const Result r =
      RunSim(std::string("--duration 10ms --uart0 none --events - --summary /dev/stderr ") +
             QUORVEL_RESET_IMAGE_PATH + " 2>&1");
  EXPECT_EQ(r.status, 3) << r.out;
  std::size_t resets = 0;
  for (std::size_t at = r.out.find("\"type\":\"reset\""); at != std::string::npos;
       at = r.out.find("\"type\":\"reset\"", at + 1)) {
    ++resets;
  }
  EXPECT_EQ(resets, 2u) << r.out;
  EXPECT_NE(r.out.find("\"cause\":\"sysresetreq\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"resets\":2"), std::string::npos) << r.out;
}

// Each unmodelled register or peripheral the guest uses is one warning line on stderr, the
// first time only, and the run ends with their count; --quiet leaves stderr to the report.
TEST(CommandLine, UnmodelledAccessesAreWarnedOnceEachOnStderr) {
  const std::string image = QUORVEL_UNMODELLED_IMAGE_PATH;
  const Result loud = RunSim("--duration 1ms --uart0 none " + image + " 2>&1 >/dev/null");
  EXPECT_EQ(loud.status, 3) << loud.out;
  std::size_t warnings = 0;
  for (std::size_t at = loud.out.find("quorvel-sim: warning: "); at != std::string::npos;
       at = loud.out.find("quorvel-sim: warning: ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << loud.out;
  EXPECT_NE(loud.out.find("SYSCTL: read of unknown offset 0x000000F0"), std::string::npos)
      << loud.out;
  EXPECT_NE(loud.out.find("0x40008000"), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("quorvel-sim: 2 unmodelled"), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("3 access(es)"), std::string::npos) << loud.out;

  const Result quiet =
      RunSim("--quiet --duration 1ms --uart0 none --summary - " + image + " 2>/dev/null");
  EXPECT_EQ(quiet.status, 3);
  EXPECT_NE(quiet.out.find("\"unmodelled\":2"), std::string::npos) << quiet.out;
  const Result quiet_err = RunSim("--quiet --duration 1ms --uart0 none " + image + " 2>&1");
  EXPECT_EQ(quiet_err.out.find("warning"), std::string::npos) << quiet_err.out;
}

}  // namespace
