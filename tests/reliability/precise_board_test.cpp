// Synchronous faults on the real board through quorvel-sim: each case of precise_board.S makes
// one faulting access in a straight-line block (most right after a write to system control that
// gates the peripheral off or moves a GPIO port to its other aperture). Exit 3, the stacked PC at
// the access (from the image's symbols), CFSR and BFAR in the report and the events, and nothing
// after the access done: the handler parks in `parked_clean` (the SRAM marker is 0) and PF1 never
// goes high.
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

#include "board/run_report.h"
#include "core/elf_image.h"
#include "core/nvic.h"
#include "core/system_control_space.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

struct PreciseCase {
  int number;  // CASE of precise_board.S
  const char* name;
  const char* stacked_at;  // the symbol of the stacked PC
  const char* kind;        // of the fault event
  int exception;           // taken (each is enabled in SHCSR)
  std::uint32_t cfsr;
  std::uint32_t bfar;  // 0 where BFAR is not valid
  const char* detail;
  std::uint32_t hfsr = 0;  // FORCED where the fault escalates to HardFault
};

void PrintTo(const PreciseCase& c, std::ostream* out) { *out << c.name; }

class PreciseBoard : public testing::TestWithParam<PreciseCase> {};

TEST_P(PreciseBoard, FaultsWithNothingAfterItDone) {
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
  const auto stacked = image.find_symbol(c.stacked_at);
  const auto clean = image.find_symbol("parked_clean");
  ASSERT_TRUE(stacked && clean);
  const std::string stacked_pc = HexWord(stacked->address);

  EXPECT_NE(
      report.str().find("CFSR " + HexWord(c.cfsr) + " (" + CfsrBits(c.cfsr) + ")  HFSR " +
                        HexWord(c.hfsr) + " (" + HfsrBits(c.hfsr) + ")  BFAR " + HexWord(c.bfar)),
      std::string::npos)
      << report.str();
  EXPECT_NE(report.str().find("stacked PC " + stacked_pc), std::string::npos) << report.str();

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
  EXPECT_EQ(faults[0]["kind"], c.kind);
  EXPECT_EQ(faults[0]["pc"], stacked_pc);
  EXPECT_EQ(faults[0]["address"], HexWord(c.bfar));
  EXPECT_EQ(faults[0]["taken"], ExceptionName(static_cast<unsigned>(c.exception)));
  EXPECT_EQ(faults[0]["detail"], c.detail);
  ASSERT_TRUE(park.is_object()) << report.str();
  EXPECT_EQ(park["exception"], c.exception);
  EXPECT_EQ(park["stacked_pc"], stacked_pc);
  EXPECT_EQ(park["cfsr"], HexWord(c.cfsr));
  EXPECT_EQ(park["hfsr"], HexWord(c.hfsr));
  EXPECT_EQ(park["bfar"], HexWord(c.bfar));
  EXPECT_EQ(park["pc"], HexWord(clean->address)) << "the marker store after the access ran";
  EXPECT_FALSE(pf1_high) << "the register write after the access ran";
}

constexpr std::uint32_t kPrecise = fault::kPreciserr | fault::kBfarvalid;

// Loads from a peripheral that system control has just made unanswerable, in the same block.
INSTANTIATE_TEST_SUITE_P(
    UnclockedLoads, PreciseBoard,
    testing::Values(PreciseCase{0, "gpio_gated_off", "faulting_access", "bus", 5, kPrecise,
                                0x400043FCu, "read of 0x400043FC: GPIOA is not clocked"},
                    PreciseCase{1, "gpio_never_clocked", "faulting_access", "bus", 5, kPrecise,
                                0x400053FCu, "read of 0x400053FC: GPIOB is not clocked"},
                    PreciseCase{2, "apb_after_move_to_ahb", "faulting_access", "bus", 5, kPrecise,
                                0x40004400u, "read of 0x40004400: GPIOA is not clocked"},
                    PreciseCase{3, "ahb_after_move_to_apb", "faulting_access", "bus", 5, kPrecise,
                                0x40058400u, "read of 0x40058400: GPIOA (AHB) is not clocked"},
                    PreciseCase{4, "uart_gated_off", "faulting_access", "bus", 5, kPrecise,
                                0x4000D018u, "read of 0x4000D018: UART1 is not clocked"},
                    PreciseCase{5, "timer_gated_off", "faulting_access", "bus", 5, kPrecise,
                                0x40030028u, "read of 0x40030028: TIMER0 is not clocked"}),
    [](const testing::TestParamInfo<PreciseCase>& param) { return std::string(param.param.name); });

// The other synchronous faults the emulator raises: NOCP, unmapped memory, the peripheral
// region's holes, the bit-band alias, stores to flash. A store the bus buffers (IMPRECISERR)
// retires before its fault is taken: the stacked PC is the instruction after it. The last case
// leaves the configurable faults disabled, so the load's BusFault escalates to HardFault.
INSTANTIATE_TEST_SUITE_P(
    OtherFaults, PreciseBoard,
    testing::Values(PreciseCase{6, "fpu_disabled", "faulting_access", "usage", 6, fault::kNocp, 0,
                                "floating-point instruction while CPACR denies CP10/CP11"},
                    PreciseCase{7, "unmapped_load", "faulting_access", "bus", 5, kPrecise,
                                0x60000000u, "read of unmapped 0x60000000"},
                    PreciseCase{8, "hole_load", "faulting_access", "bus", 5, kPrecise, 0x40002000u,
                                "read of 0x40002000: no device"},
                    PreciseCase{9, "past_sram_load", "faulting_access", "bus", 5, kPrecise,
                                0x20008000u, "read of unmapped 0x20008000"},
                    PreciseCase{10, "alias_of_unclocked_load", "faulting_access", "bus", 5,
                                kPrecise, 0x400053FFu, "read of 0x400053FF: GPIOB is not clocked"},
                    PreciseCase{11, "flash_store", "faulting_access", "bus", 5, kPrecise,
                                0x00000100u, "write to flash at 0x00000100"},
                    PreciseCase{12, "unmapped_store", "faulting_access", "bus", 5, kPrecise,
                                0x60000000u, "write to unmapped 0x60000000"},
                    PreciseCase{13, "hole_store", "after_store", "bus", 5, fault::kImpreciserr, 0,
                                "write to 0x40002000: no device"},
                    PreciseCase{14, "unclocked_store", "after_store", "bus", 5, fault::kImpreciserr,
                                0, "write to 0x400053FC: GPIOB is not clocked"},
                    PreciseCase{15, "escalated_to_hardfault", "faulting_access", "bus", 3, kPrecise,
                                0x400043FCu, "read of 0x400043FC: GPIOA is not clocked",
                                fault::kHfsrForced}),
    [](const testing::TestParamInfo<PreciseCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvel::sim
