// The event log's bounds: a warning repeated from one place is written in full a few times, then
// as one count per virtual second and a summary, while the counters still count every one;
// another PC or another message is another warning; no text field grows past kMaxText.
#include "board/event_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.set_clock(clock);
    log.set_json_output(&out);
    log.set_pc_reader([this] { return pc; });
  }
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> all;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      all.push_back(nlohmann::json::parse(line));
    }
    return all;
  }
  static std::size_t count(const std::vector<nlohmann::json>& all, const std::string& type) {
    std::size_t n = 0;
    for (const auto& r : all) {
      if (r["type"] == type) ++n;
    }
    return n;
  }

  testing::ManualScheduler clock{16'000'000};
  std::ostringstream out;
  EventLog log;
  std::uint32_t pc = 0x1234;
};

// A guest writing DR with the FIFO full, a byte every 10 us for 2.5 s of virtual time.
TEST_F(EventLogTest, RepeatedWarningIsCoalescedIntoCountsAndASummary) {
  constexpr int kWrites = 250'000;
  for (int i = 0; i < kWrites; ++i) {
    clock.advance_to(clock.cycles_for_seconds(i * 10e-6));
    log.warning("UART0", "byte 0x" + std::to_string(40 + i % 10) +
                             " written to DR while the transmit FIFO is full: dropped");
  }
  log.finish();
  const auto all = records();
  EXPECT_EQ(log.warnings(), static_cast<std::uint64_t>(kWrites));
  EXPECT_EQ(count(all, "warning"), EventLog::kRepeatsShown);
  EXPECT_GE(count(all, "warning_repeats"), 2u);  // one per second of the 2.5 s, and the rest
  EXPECT_LE(count(all, "warning_repeats"), 4u);
  ASSERT_EQ(count(all, "warning_summary"), 1u);
  std::uint64_t repeats = 0;
  for (const auto& r : all) {
    if (r["type"] == "warning_repeats") {
      repeats += r["repeats"].get<std::uint64_t>();
      EXPECT_EQ(r["pc"], "0x00001234");
    }
  }
  EXPECT_EQ(repeats + EventLog::kRepeatsShown, static_cast<std::uint64_t>(kWrites));
  EXPECT_EQ(all.back()["type"], "warning_summary");
  EXPECT_EQ(all.back()["total"].get<std::uint64_t>(), static_cast<std::uint64_t>(kWrites));
}

TEST_F(EventLogTest, AnotherPcOrAnotherMessageIsAnotherWarning) {
  for (int i = 0; i < 3 * static_cast<int>(EventLog::kRepeatsShown); ++i) {
    pc = 0x1000;
    log.guest_error("GPIOA", "read of unknown offset 0x00000FF0");
    pc = 0x2000;
    log.guest_error("GPIOA", "read of unknown offset 0x00000FF0");
    log.guest_error("GPIOA", "read of write-only register ICR");
  }
  log.finish();
  const auto all = records();
  EXPECT_EQ(count(all, "warning"), 3 * EventLog::kRepeatsShown);
  EXPECT_EQ(count(all, "warning_summary"), 3u);
  EXPECT_EQ(log.guest_errors(), 9 * EventLog::kRepeatsShown);
}

TEST_F(EventLogTest, LongTextIsCut) {
  log.warning("SCS", std::string(3 * EventLog::kMaxText, 'm'));
  for (std::size_t i = 0; i < 2 * EventLog::kMaxText; ++i) {
    log.uart_tx(0, 'u');  // a console line that never ends: cut into pieces by the assembler
  }
  const auto all = records();
  ASSERT_GE(all.size(), 2u);
  for (const auto& r : all) {
    const std::string field = r.contains("message") ? "message" : "text";
    EXPECT_LE(r[field].get<std::string>().size(), EventLog::kMaxText) << r["type"];
  }
  EXPECT_TRUE(all.front()["truncated"].get<bool>());
  EXPECT_LE(out.str().size(), 4 * EventLog::kMaxText);
}

}  // namespace
}  // namespace quorvel::sim
