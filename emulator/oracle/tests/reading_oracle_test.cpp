// The reading oracle on hand-made event streams: a small script of batches, UART0 lines and
// PA4 changes at chosen virtual times, played in time order. Each case states the firmware
// behaviour it stands for; the faulty variants must each produce the mismatch they describe.
#include "oracle/reading_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "board/event_log.h"
#include "oracle/event_log_check.h"
#include "util/console_line.h"

namespace quorvel::sim {
namespace {

constexpr double kByte = 86.8e-6;     // one 10-bit frame at 115200 bit/s
constexpr double kConversion = 1e-6;  // one ADC conversion
constexpr double kPass = 80e-6;       // trigger to trigger of a pass without a reading
constexpr double kHold = 0.6;

// Events at virtual times, played into the oracle in time order (stable for equal times).
class Script {
 public:
  void banner(double t) {
    line(t, "ADC ->");
    line(t + 8 * kByte, "  Input Pin: AIN3/PE0");
    line(t + 31 * kByte, "");
  }
  // A batch of eight conversions starting at `start`.
  void batch(double start, std::array<std::uint16_t, 8> codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::uint16_t code = codes[i];
      at(start + static_cast<double>(i) * kConversion, [code, start, i](ReadingOracle& o) {
        o.adc_sample(start + static_cast<double>(i) * kConversion, code);
      });
    }
  }
  void batch(double start, std::uint16_t code) {
    std::array<std::uint16_t, 8> codes{};
    codes.fill(code);
    batch(start, codes);
  }
  // A line whose first byte leaves the transmitter at `first`, sent with CR LF.
  void line(double first, const std::string& text, bool with_cr = true) {
    std::string bytes = text + (with_cr ? "\r\n" : "\n");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const double t = first + static_cast<double>(i) * kByte;
      const auto byte = static_cast<std::uint8_t>(bytes[i]);
      at(t, [t, byte](ReadingOracle& o) { o.uart_byte(t, byte); });
    }
  }
  // A batch at `start` and the batch its reading pass triggers kPass later, both of `code`;
  // the reading `printed` leaves the transmitter 2 us after that trigger.
  void reading(double start, std::uint16_t code, const std::string& printed) {
    batch(start, code);
    batch(start + kPass, code);
    line(start + kPass + 2e-6, printed);
  }
  void pa4(double t, bool high) {
    at(t, [t, high](ReadingOracle& o) { o.pa4_changed(t, high); });
  }
  void delivered(double t, unsigned words) {
    at(t, [words](ReadingOracle& o) { o.batch_delivered(words); });
  }

  OracleReport play(double end, const ControllerRules& rules = {}) {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.t < b.t; });
    ReadingOracle oracle(rules);
    for (const Event& event : events_) {
      event.apply(oracle);
    }
    return oracle.finish(end);
  }

 private:
  struct Event {
    double t;
    std::function<void(ReadingOracle&)> apply;
  };
  void at(double t, std::function<void(ReadingOracle&)> apply) {
    events_.push_back({t, std::move(apply)});
  }
  std::vector<Event> events_;
};

std::string Mismatches(const OracleReport& report) {
  std::string text;
  for (const auto& m : report.mismatches) {
    text += m.what + "\n";
  }
  return text;
}

bool Mentions(const OracleReport& report, const std::string& needle) {
  return Mismatches(report).find(needle) != std::string::npos;
}

// The low-input cadence: batch 0 read in pass 1 (whose own batch 1 is discarded by the reset
// after the hold), batch 2 triggered after the hold and read in the pass after it.
struct LowCycle {
  double b0 = 0.005;
  double b1 = b0 + kPass;
  double b2 = b1 + kHold + 1e-4;
  double b3 = b2 + kPass;
  double b4 = b3 + kHold + 1e-4;
};

TEST(OracleMillivolts, TruncatesEachCode) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> table = {
      {0, 0},       {1, 0},       {2, 1},       {2048, 1650}, {3227, 2599},
      {3228, 2600}, {3229, 2601}, {4094, 3298}, {4095, 3299}};
  for (const auto& [code, mv] : table) {
    EXPECT_EQ(MillivoltsOf(code), mv) << "code " << code;
  }
}

TEST(OracleLowInput, ReadingsHoldsAndDiscardsAgree) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.reading(c.b0, 2048, "1650");
  s.reading(c.b2, 2048, "1650");
  const OracleReport r = s.play(c.b3 + 0.01);
  EXPECT_TRUE(r.ok()) << Mismatches(r);
  EXPECT_TRUE(r.banner_seen);
  EXPECT_EQ(r.readings_checked, 2u);
  EXPECT_EQ(r.holds_checked, 1u);
  EXPECT_EQ(r.batches_discarded, 1u);
  EXPECT_EQ(r.batches, 4u);
}

TEST(OracleLowInput, WrongValueIsNamedWithThePrediction) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.reading(c.b0, 2048, "1651");
  const OracleReport r = s.play(c.b1 + 0.01);
  EXPECT_EQ(r.mismatch_count, 1u);
  EXPECT_TRUE(Mentions(r, "reading 1651, expected 1650 (batch 0)")) << Mismatches(r);
}

// Codes 2 and 3 give 1 mV and 2 mV: eight of them sum to 12 mV, reading 1. Converting the
// summed codes instead (20 x 3300 >> 12 = 16 mV) would print 2.
TEST(OracleLowInput, TruncationIsPerSample) {
  const LowCycle c;
  for (const auto& [text, good] :
       std::vector<std::pair<std::string, bool>>{{"1", true}, {"2", false}}) {
    Script s;
    s.banner(0.001);
    s.batch(c.b0, {2, 3, 2, 3, 2, 3, 2, 3});
    s.batch(c.b1, 2048);
    s.line(c.b1 + 2e-6, text);
    const OracleReport r = s.play(c.b1 + 0.01);
    EXPECT_EQ(r.ok(), good) << text << ": " << Mismatches(r);
  }
}

// With the interrupt delayed past the reset (fault injection), the batch of a low reading's
// own pass may become the next reading; only then does the oracle accept it.
TEST(OracleLowInput, LateInterruptMayKeepTheNextBatch) {
  for (const bool late : {false, true}) {
    const LowCycle c;
    Script s;
    s.banner(0.001);
    s.batch(c.b0, 2048);  // 1650
    s.batch(c.b1, 1000);  // 805: its interrupt came after the reset, so it is read next
    s.line(c.b1 + 2e-6, "1650");
    s.batch(c.b2, 2048);
    s.line(c.b2 + 2e-6, "805");
    s.batch(c.b3, 2048);
    ControllerRules rules;
    rules.late_interrupts = late;
    const OracleReport r = s.play(c.b3 + 0.005, rules);
    EXPECT_EQ(r.ok(), late) << Mismatches(r);
  }
}

TEST(OracleLowInput, ShortHoldIsAMismatch) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.reading(c.b0, 2048, "1650");
  const double early = c.b1 + 0.3;
  s.reading(early, 2048, "1650");
  const OracleReport r = s.play(early + 0.01);
  EXPECT_TRUE(Mentions(r, "the hold after the low reading of batch 0 lasted 0.3")) << Mismatches(r);
}

// After a low reading the batch of the same pass is discarded: reading it instead is wrong.
TEST(OracleLowInput, ReadingTheDiscardedBatchIsAMismatch) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.batch(c.b0, 2048);  // 1650
  s.batch(c.b1, 1000);  // 805: must be discarded
  s.line(c.b1 + 2e-6, "1650");
  s.batch(c.b2, 2048);
  s.batch(c.b3, 2048);
  s.line(c.b3 + 2e-6, "805");
  const OracleReport r = s.play(c.b3 + 0.01);
  EXPECT_TRUE(Mentions(r, "reading 805, expected 1650 (batch 2)")) << Mismatches(r);
}

// Above the threshold the batch of a reading pass is read next when it completed after the
// reset, and discarded when it completed before: both cadences are the firmware's.
TEST(OracleHighInput, BothCadencesAreAccepted) {
  for (const bool discard : {false, true}) {
    Script s;
    s.banner(0.001);
    const double b0 = 0.005;
    s.batch(b0, 4095);             // 3299
    const double b1 = b0 + kPass;  // triggered in the pass that reads batch 0
    s.batch(b1, 4000);             // 3222
    s.line(b1 + 2e-6, "3299");
    s.pa4(b1 + 20e-6, true);
    const double b2 = b1 + 600e-6;
    s.batch(b2, 3900);  // 3142
    const double b3 = b2 + 600e-6;
    s.batch(b3, 3900);
    // Batch 1 read at the trigger of batch 2, or batch 2 read at the trigger of batch 3.
    s.line((discard ? b3 : b2) + 2e-6, discard ? "3142" : "3222");
    s.batch(b3 + 600e-6, 3900);
    const OracleReport r = s.play(b3 + 0.01);
    EXPECT_TRUE(r.ok()) << "discard " << discard << ": " << Mismatches(r);
    EXPECT_EQ(r.readings_checked, 2u);
    EXPECT_EQ(r.pa4_checked, 1u);
    EXPECT_EQ(r.batches_discarded, discard ? 1u : 0u);
  }
}

TEST(OracleHighInput, EqualCandidatesCountAsAmbiguous) {
  Script s;
  s.banner(0.001);
  const double b0 = 0.005;
  s.reading(b0, 4095, "3299");
  s.pa4(b0 + kPass + 20e-6, true);
  const double b2 = b0 + kPass + 600e-6;
  s.batch(b2, 4095);
  s.batch(b2 + 600e-6, 4095);
  // Queued behind earlier bytes, the line leaves after both candidates could have been read.
  s.line(b2 + 700e-6, "3299");
  const OracleReport r = s.play(b2 + 0.01);
  EXPECT_TRUE(r.ok()) << Mismatches(r);
  EXPECT_EQ(r.ambiguous, 1u);
}

// PA4 must change in the pass that took the reading calling for it, and only then.
TEST(OraclePa4, ChangesAreMatchedToTheirPass) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> pa4;  // offsets from the trigger of the reading pass
    const char* expect;                        // "" when the run is good
  };
  const std::vector<Case> cases = {
      {"on time", {{20e-6, true}}, ""},
      {"missing", {}, "PA4 did not go high"},
      {"too early", {{-50e-6, true}}, "before the pass of the reading"},
      {"too late", {{700e-6, true}}, "PA4 did not go high"},
      {"twice", {{20e-6, true}, {30e-6, false}}, "with no reading that calls for it"},
      {"wrong way", {{20e-6, false}}, "PA4 did not go high"},
  };
  for (const Case& k : cases) {
    Script s;
    s.banner(0.001);
    const double b0 = 0.005;
    s.reading(b0, 4095, "3299");
    const double b1 = b0 + kPass;
    for (const auto& [dt, high] : k.pa4) {
      s.pa4(b1 + dt, high);
    }
    const double b2 = b1 + 600e-6;
    s.batch(b2, 4095);
    s.line(b2 + 2e-6, "3299");
    s.batch(b2 + 600e-6, 4095);
    const OracleReport r = s.play(b2 + 0.1);
    if (std::string(k.expect).empty()) {
      EXPECT_TRUE(r.ok()) << k.name << ": " << Mismatches(r);
    } else {
      EXPECT_TRUE(Mentions(r, k.expect)) << k.name << ": " << Mismatches(r);
    }
  }
}

TEST(OraclePa4, ChangeWithoutReadingIsAMismatch) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.reading(c.b0, 2048, "1650");
  s.pa4(c.b1 + 0.2, true);
  s.reading(c.b2, 2048, "1650");
  const OracleReport r = s.play(c.b3 + 0.1);
  EXPECT_TRUE(Mentions(r, "with no reading that calls for it")) << Mismatches(r);
}

// A FIFO that delivers five results: entries 5 to 7 keep the previous batch's codes (zero
// before the first batch) and are added again.
TEST(OracleShortBatch, StaleEntriesAreAddedAgain) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.batch(c.b0, 4095);  // five fresh 3299 + three stale 0: 16495 / 8 = 2061
  s.delivered(c.b0 + 10e-6, 5);
  s.batch(c.b1, 2048);  // discarded, full: buffer all 2048
  s.line(c.b1 + 2e-6, "2061");
  s.batch(c.b2, 4095);  // five 3299 + three 1650 (from batch 1): 21445 / 8 = 2680
  s.delivered(c.b2 + 10e-6, 5);
  s.batch(c.b3, 4095);
  s.line(c.b3 + 2e-6, "2680");
  s.pa4(c.b3 + 20e-6, true);
  s.batch(c.b3 + 600e-6, 4095);
  const OracleReport r = s.play(c.b3 + 0.01);
  EXPECT_TRUE(r.ok()) << Mismatches(r);
  EXPECT_EQ(r.readings_checked, 2u);
}

TEST(OracleConsole, MissingReadingIsReported) {
  const LowCycle c;
  Script s;
  s.banner(0.001);
  s.batch(c.b0, 2048);
  s.batch(c.b1, 2048);
  s.batch(c.b2, 2048);  // the firmware went on sampling but printed nothing
  s.batch(c.b3, 2048);
  s.batch(c.b4, 2048);
  const OracleReport r = s.play(c.b4 + 0.01);
  EXPECT_TRUE(Mentions(r, "no reading line for batch")) << Mismatches(r);
}

TEST(OracleConsole, BannerAndLineEndingsAreChecked) {
  struct Case {
    const char* name;
    std::function<void(Script&)> console;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"wrong banner",
       [](Script& s) {
         s.line(0.001, "ADC->");
         s.line(0.002, "  Input Pin: AIN3/PE0");
         s.line(0.003, "");
       },
       "banner line 1 is 'ADC->'"},
      {"silent", [](Script&) {}, "the console is silent"},
      {"bare LF",
       [](Script& s) {
         s.line(0.001, "ADC ->", false);
         s.line(0.002, "  Input Pin: AIN3/PE0");
         s.line(0.003, "");
       },
       "ends in LF without CR"},
  };
  const LowCycle c;
  for (const Case& k : cases) {
    Script s;
    k.console(s);
    s.batch(c.b0, 2048);
    s.batch(c.b1, 2048);
    if (std::string(k.name) != "silent") {
      s.line(c.b1 + 2e-6, "1650");
    }
    const OracleReport r = s.play(c.b1 + 0.1);
    EXPECT_TRUE(Mentions(r, k.expect)) << k.name << ": " << Mismatches(r);
  }
}

TEST(OracleConsole, ReadingBeforeItsBatchIsAMismatch) {
  Script s;
  s.banner(0.001);
  s.line(0.004, "1650");  // no batch has completed yet
  s.batch(0.005, 2048);
  const OracleReport r = s.play(0.006);
  EXPECT_TRUE(Mentions(r, "before any batch could have been read")) << Mismatches(r);
}

TEST(OracleEventLog, ReadsTheEmulatorsRecords) {
  std::ostringstream log;
  auto sample = [&log](double t, int code) {
    log << R"({"t":)" << t
        << R"(,"cycle":0,"type":"adc_sample","adc":0,"ain":3,"volts":1.0,"valid":true,"code":)"
        << code << "}\n";
  };
  log << R"({"t":0.001,"cycle":0,"type":"uart_line","uart":0,"text":"ADC ->"})"
      << "\n";
  log << R"({"t":0.002,"cycle":0,"type":"uart_line","uart":0,"text":"  Input Pin: AIN3/PE0"})"
      << "\n";
  log << R"({"t":0.003,"cycle":0,"type":"uart_line","uart":0,"text":""})"
      << "\n";
  for (int i = 0; i < 8; ++i) sample(0.005 + i * 1e-6, 4095);
  for (int i = 0; i < 8; ++i) sample(0.00508 + i * 1e-6, 4095);
  log << R"({"t":0.0051,"cycle":0,"type":"pin","port":"A","pin":4,"level":1})"
      << "\n";
  log << R"({"t":0.0056,"cycle":0,"type":"uart_line","uart":0,"text":"3299"})"
      << "\n";
  std::istringstream in(log.str());
  const OracleReport r = CheckEventLog(in, {}, 0.006);
  EXPECT_TRUE(r.ok()) << Mismatches(r);
  EXPECT_EQ(r.readings_checked, 1u);
  EXPECT_EQ(r.pa4_checked, 1u);
}

// The event log writes the uart_line records the oracle reads: CR LF stripped, a bare CR kept,
// and a line without LF cut at the common line cap instead of growing for ever.
TEST(OracleEventLog, EmulatorLinesFollowTheCommonLineRule) {
  EventLog log;
  std::ostringstream json;
  log.set_json_output(&json);
  const std::string long_line(LineAssembler::kMaxLine + 10, 'x');
  for (const char c : "ADC ->\r\na\rb\r\n" + long_line + "\r\n") {
    log.uart_tx(0, static_cast<std::uint8_t>(c));
  }
  std::vector<std::string> texts;
  std::istringstream in(json.str());
  for (std::string record; std::getline(in, record);) {
    texts.push_back(nlohmann::json::parse(record).at("text").get<std::string>());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"ADC ->", "a\rb", long_line.substr(0, 4096),
                                             long_line.substr(4096)}));
}

TEST(OracleEventLog, MalformedRecordNamesItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"t\":0,\"type\":\"adc_sample\",\"adc\":0,\"ain\":3,\"code\":1}\nnot json\n", "line 2"},
      {"{\"t\":0,\"type\":\"adc_sample\",\"adc\":0,\"ain\":3}\n", "line 1"},
      {"{\"t\":0,\"type\":\"uart_line\",\"uart\":0,\"text\":\"x\"}\n", "no adc_sample records"},
  };
  for (const auto& [text, expect] : cases) {
    std::istringstream in(text);
    try {
      CheckEventLog(in);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EventLogError& error) {
      EXPECT_NE(std::string(error.what()).find(expect), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quorvel::sim
