// Precise faults on the real board through quorvel-sim: each case of precise_board.S gates a
// peripheral off (or leaves it unclocked, or moves a GPIO port to its other aperture) and loads
// from it in the same straight-line block. Exit 3, the stacked PC at the load (from the image's
// symbols), CFSR and BFAR as for any unclocked peripheral load, and nothing after the load done:
// the handler parks in `parked_clean` (the SRAM marker is 0) and PF1 never goes high.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/elf_image.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

struct PreciseCase {
  int number;  // CASE of precise_board.S
  const char* name;
  std::uint32_t bfar;
  const char* device;  // as the fault's detail names it
};

void PrintTo(const PreciseCase& c, std::ostream* out) { *out << c.name; }

class PreciseBoard : public testing::TestWithParam<PreciseCase> {};

TEST_P(PreciseBoard, LoadFaultsWithNothingAfterItDone) {
  const PreciseCase& c = GetParam();
  const std::string stem = std::string(QUORVEL_TEST_OUTPUT) + "/precise_" + c.name;
  const std::string image_path = std::string(QUORVEL_PRECISE_BOARD_IMAGES) + "/precise_board_" +
                                 std::to_string(c.number) + ".elf";
  const std::string command = std::string(QUORVEL_SIM_PATH) +
                              " --duration 10ms --uart0 none --events " + stem + ".jsonl " +
                              image_path + " 2>" + stem + ".err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream err(stem + ".err");
  std::stringstream report;
  report << err.rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 3) << report.str();

  const ElfImage image = ElfImage::Load(image_path);
  const auto load = image.find_symbol("faulting_load");
  const auto clean = image.find_symbol("parked_clean");
  ASSERT_TRUE(load && clean);
  const std::string load_pc = HexWord(load->address);

  EXPECT_NE(
      report.str().find("CFSR 0x00008200 (PRECISERR BFARVALID)  HFSR 0x00000000 (none)  BFAR " +
                        HexWord(c.bfar) + "\n"),
      std::string::npos)
      << report.str();
  EXPECT_NE(report.str().find("stacked PC " + load_pc), std::string::npos) << report.str();

  std::vector<nlohmann::json> faults;
  nlohmann::json park;
  bool pf1_high = false;
  std::ifstream in(stem + ".jsonl");
  for (std::string text; std::getline(in, text);) {
    const auto event = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << text;
    const std::string type = event.value("type", "");
    if (type == "fault" && event.value("kind", "") == "parked") {
      park = event;
    } else if (type == "fault") {
      faults.push_back(event);
    } else if (type == "pin" && event["port"] == "F" && event["pin"] == 1 && event["level"] == 1) {
      pf1_high = true;
    }
  }
  ASSERT_EQ(faults.size(), 1u) << report.str();
  EXPECT_EQ(faults[0]["kind"], "bus");
  EXPECT_EQ(faults[0]["pc"], load_pc);
  EXPECT_EQ(faults[0]["address"], HexWord(c.bfar));
  EXPECT_EQ(faults[0]["taken"], "BusFault");
  EXPECT_EQ(faults[0]["detail"],
            "read of " + HexWord(c.bfar) + ": " + std::string(c.device) + " is not clocked");
  ASSERT_TRUE(park.is_object()) << report.str();
  EXPECT_EQ(park["exception"], 5);
  EXPECT_EQ(park["stacked_pc"], load_pc);
  EXPECT_EQ(park["cfsr"], "0x00008200");
  EXPECT_EQ(park["hfsr"], "0x00000000");
  EXPECT_EQ(park["bfar"], HexWord(c.bfar));
  EXPECT_EQ(park["pc"], HexWord(clean->address)) << "the marker store after the load ran";
  EXPECT_FALSE(pf1_high) << "the register write after the load ran";
}

INSTANTIATE_TEST_SUITE_P(
    UnclockedLoads, PreciseBoard,
    testing::Values(PreciseCase{0, "gpio_gated_off", 0x400043FCu, "GPIOA"},
                    PreciseCase{1, "gpio_never_clocked", 0x400053FCu, "GPIOB"},
                    PreciseCase{2, "apb_after_move_to_ahb", 0x40004400u, "GPIOA"},
                    PreciseCase{3, "ahb_after_move_to_apb", 0x40058400u, "GPIOA (AHB)"},
                    PreciseCase{4, "uart_gated_off", 0x4000D018u, "UART1"},
                    PreciseCase{5, "timer_gated_off", 0x40030028u, "TIMER0"}),
    [](const testing::TestParamInfo<PreciseCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvel::sim
