// The emulator's stack-overflow report, on two tiny images whose stack leaves its 256-byte
// region: a push inside a block (the report must name that instruction, not the block's start)
// and an exception frame (the report names the interrupted instruction). Both through
// quorvel-sim, as a user sees them: one stderr line and the summary's stack_overflow record.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/elf_image.h"

namespace quorvel::sim {
namespace {

// clang-tidy 14 takes the implicit, noexcept move of nlohmann::json for a throwing one.
struct SimRun {  // NOLINT(bugprone-exception-escape)
  int exit_code = -1;
  std::string err;
  nlohmann::json summary;
};

SimRun RunSim(const std::string& image, const std::string& name) {
  const std::string dir = QUORVEL_TEST_OUTPUT;
  const std::string summary = dir + "/" + name + ".json";
  const std::string err = dir + "/" + name + ".err";
  const std::string command = std::string(QUORVEL_SIM_PATH) +
                              " --duration 1ms --uart0 none --summary " + summary + " " + image +
                              " 2>" + err;
  SimRun run;
  const int status = std::system(command.c_str());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream e(err);
  std::stringstream text;
  text << e.rdbuf();
  run.err = text.str();
  std::ifstream s(summary);
  if (s) run.summary = nlohmann::json::parse(s, nullptr, false);
  return run;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

TEST(StackOverflowReport, NamesThePushInsideItsBlock) {
  const ElfImage image = ElfImage::Load(QUORVEL_OVERFLOW_IMAGE);
  const auto push = image.find_symbol("overflow_push");
  const auto stack = image.find_symbol("StackMem");
  ASSERT_TRUE(push && stack);
  const SimRun run = RunSim(QUORVEL_OVERFLOW_IMAGE, "push");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.summary.contains("stack_overflow")) << run.err;
  const auto& report = run.summary["stack_overflow"];
  EXPECT_EQ(report["pc"], Hex(push->address));
  EXPECT_EQ(report["function"], "overflow_push");
  EXPECT_EQ(report["exception_frame"], false);
  // Round 17 pushes 16 bytes from 16 bytes below the region: the first one written is reported.
  EXPECT_EQ(report["address"], stack->address - 16);
  EXPECT_NE(run.err.find("stack overflow: write to " + Hex(stack->address - 16)), std::string::npos)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "reported once: " << run.err;
}

TEST(StackOverflowReport, NamesTheInterruptedInstructionForAFrame) {
  const ElfImage image = ElfImage::Load(QUORVEL_FRAME_OVERFLOW_IMAGE);
  const auto after = image.find_symbol("after_svc");
  const auto stack = image.find_symbol("StackMem");
  ASSERT_TRUE(after && stack);
  const SimRun run = RunSim(QUORVEL_FRAME_OVERFLOW_IMAGE, "frame");
  EXPECT_EQ(run.exit_code, 3) << "the SVC handler is a spin loop: parked. " << run.err;
  ASSERT_TRUE(run.summary.contains("stack_overflow")) << run.err;
  const auto& report = run.summary["stack_overflow"];
  EXPECT_EQ(report["exception_frame"], true);
  EXPECT_EQ(report["pc"], Hex(after->address));
  EXPECT_EQ(report["address"], stack->address + 16 - 32);
  EXPECT_NE(run.err.find("by the exception frame of an interrupt taken at " + Hex(after->address)),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace quorvel::sim
