// General-purpose timers at register level: reset values of the narrow and wide tables, periods
// for each configuration (concatenated, split with the prescaler, up and down), time-outs on
// their own schedule, one-shot, match, time-outs and matches handled late under a busy guest,
// the counter and snapshot values, reload rules, the clock gate, and the modes that are stored but
// not modelled.
#include "models/timer_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

constexpr std::uint32_t kCfg = 0x000;
constexpr std::uint32_t kTamr = 0x004;
constexpr std::uint32_t kTbmr = 0x008;
constexpr std::uint32_t kCtl = 0x00C;
constexpr std::uint32_t kImr = 0x018;
constexpr std::uint32_t kRis = 0x01C;
constexpr std::uint32_t kMis = 0x020;
constexpr std::uint32_t kIcr = 0x024;
constexpr std::uint32_t kTailr = 0x028;
constexpr std::uint32_t kTbilr = 0x02C;
constexpr std::uint32_t kTamatchr = 0x030;
constexpr std::uint32_t kTbmatchr = 0x034;
constexpr std::uint32_t kTapr = 0x038;
constexpr std::uint32_t kTapmr = 0x040;
constexpr std::uint32_t kTar = 0x048;
constexpr std::uint32_t kTbr = 0x04C;
constexpr std::uint32_t kTav = 0x050;
constexpr std::uint32_t kTbv = 0x054;
constexpr std::uint32_t kPp = 0xFC0;
constexpr std::uint32_t kOneShot = 0x1, kPeriodic = 0x2, kUp = 1u << 4, kMie = 1u << 5,
                        kSnaps = 1u << 7, kIld = 1u << 8;

class TimerTest : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t offset) { return timer.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { timer.write(offset, 4, value); }
  // Cycles at which RIS gained `bit` up to `until`, clearing it after each.
  std::vector<Cycles> flags(std::uint32_t bit, Cycles until) {
    std::vector<Cycles> at;
    while (board.scheduler.pending() > 0 && board.scheduler.next_event_time() <= until) {
      board.scheduler.step();
      if ((rd(kRis) & bit) != 0) {
        at.push_back(board.scheduler.now());
        wr(kIcr, bit);
      }
    }
    return at;
  }

  TestBoard board;
  TimerModel timer{board.context, false, 0};
};

TEST(TimerTables, NarrowAndWideResetValues) {
  TestBoard board;
  TimerModel narrow(board.context, false, 3);
  TimerModel wide(board.context, true, 3);
  EXPECT_EQ(narrow.base(), 0x40033000u);
  EXPECT_EQ(wide.base(), 0x4004D000u);
  EXPECT_EQ(narrow.read(kTbilr, 4), 0xFFFFu);
  EXPECT_EQ(wide.read(kTbilr, 4), 0xFFFFFFFFu);
  EXPECT_EQ(narrow.read(kTailr, 4), 0xFFFFFFFFu);
  EXPECT_EQ(narrow.read(kTar, 4), 0xFFFFFFFFu);
  EXPECT_EQ(narrow.read(kTbv, 4), 0xFFFFu);
  EXPECT_EQ(narrow.read(kPp, 4), 0u);
  EXPECT_EQ(wide.read(kPp, 4), 1u);
  EXPECT_TRUE(narrow.read_has_side_effects(kTav)) << "a counter that moves with time";
  EXPECT_EQ(TimerModel::Irq(false, 3, 1), 36u);
  EXPECT_EQ(TimerModel::Irq(true, 5, 1), 105u);
}

struct PeriodCase {
  const char* name;
  bool wide;
  std::uint32_t cfg, mode, ilr, pr;
  Cycles period;
};

class TimerPeriods : public ::testing::TestWithParam<PeriodCase> {};

// Time-outs at the last clock of each period, exactly one period apart.
TEST_P(TimerPeriods, TimeOutsArePeriodApart) {
  const PeriodCase& c = GetParam();
  TestBoard board;
  TimerModel timer(board.context, c.wide, 1);
  timer.write(kCfg, 4, c.cfg);
  timer.write(kTamr, 4, c.mode);
  timer.write(kTailr, 4, c.ilr);
  timer.write(kTbilr, 4, 0);  // the high word of the 64-bit count
  timer.write(kTapr, 4, c.pr);
  timer.write(kImr, 4, 1);
  timer.write(kCtl, 4, 1);
  std::vector<Cycles> at;
  while (at.size() < 4 && board.scheduler.step()) {
    if ((timer.read(kRis, 4) & 1u) != 0) {
      at.push_back(board.scheduler.now());
      EXPECT_TRUE(board.interrupts.asserted(TimerModel::Irq(c.wide, 1, 0)));
      timer.write(kIcr, 4, 1);
      EXPECT_FALSE(board.interrupts.asserted(TimerModel::Irq(c.wide, 1, 0)));
    }
  }
  EXPECT_EQ(at, (std::vector<Cycles>{c.period - 1, 2 * c.period - 1, 3 * c.period - 1,
                                     4 * c.period - 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, TimerPeriods,
    ::testing::Values(PeriodCase{"Concatenated32Down", false, 0, kPeriodic, 99, 7, 100},
                      PeriodCase{"Concatenated32Up", false, 0, kPeriodic | kUp, 99, 7, 100},
                      PeriodCase{"Split16DownPrescaled", false, 4, kPeriodic, 99, 3, 400},
                      PeriodCase{"Split16UpExtended", false, 4, kPeriodic | kUp, 99, 1, 65636},
                      PeriodCase{"Wide64Down", true, 0, kPeriodic, 49, 0, 50},
                      PeriodCase{"WideSplit32DownPrescaled", true, 4, kPeriodic, 9, 9, 100}),
    [](const ::testing::TestParamInfo<PeriodCase>& param) { return param.param.name; });

// RCGCTIMER or RCGCWTIMER gating the clock off stops the count where it stands and holds back
// its time-outs and matches; back on, the count goes on from there, each event later by exactly
// the time the clock was off. A gate closed on the very clock of a time-out, after it, does not
// raise that time-out again. Each case counts 1000 clocks a period with its match 600 clocks in.
struct GateCase {
  const char* name;
  bool wide;
  std::uint32_t cfg, mode, match;
  std::uint32_t count_at_400;  // TAV 400 clocks after the start
};

class TimerGating : public ::testing::TestWithParam<GateCase> {};

TEST_P(TimerGating, AGatedClockHoldsTheCountAndItsEvents) {
  const GateCase& c = GetParam();
  TestBoard board;
  TimerModel timer(board.context, c.wide, 2);
  timer.write(kCfg, 4, c.cfg);
  timer.write(kTamr, 4, c.mode | kMie);
  timer.write(kTailr, 4, 999);
  timer.write(kTbilr, 4, 0);  // the high word of a 64-bit count
  timer.write(kTamatchr, 4, c.match);
  timer.write(kTbmatchr, 4, 0);
  timer.write(kImr, 4, 0x11);  // time-out and match of A
  timer.write(kCtl, 4, 1);
  // Every RIS change up to `until`: its cycle and bits, each acknowledged at once.
  using Events = std::vector<std::pair<Cycles, std::uint32_t>>;
  const auto events = [&](Cycles until) {
    Events seen;
    while (board.scheduler.pending() > 0 && board.scheduler.next_event_time() <= until) {
      board.scheduler.step();
      if (const std::uint32_t ris = timer.read(kRis, 4); ris != 0) {
        seen.emplace_back(board.scheduler.now(), ris);
        timer.write(kIcr, 4, ris);
      }
    }
    board.scheduler.advance_to(until);
    return seen;
  };
  constexpr std::uint32_t kTimeOut = 0x01, kMatch = 0x10;
  EXPECT_EQ(events(400), Events{});
  EXPECT_EQ(timer.read(kTav, 4), c.count_at_400);
  timer.set_clock_running(false);
  EXPECT_EQ(events(5000), Events{}) << "no match and no time-out while the clock is off";
  EXPECT_EQ(timer.read(kTav, 4), c.count_at_400) << "the count stood still";
  timer.set_clock_running(true);
  EXPECT_EQ(events(6599),
            (Events{{5200, kMatch}, {5599, kTimeOut}, {6200, kMatch}, {6599, kTimeOut}}));
  // Off on the clock of the time-out just raised, on again 3000 clocks later.
  timer.set_clock_running(false);
  EXPECT_EQ(events(9599), Events{});
  timer.set_clock_running(true);
  EXPECT_EQ(events(11'599),
            (Events{{10'200, kMatch}, {10'599, kTimeOut}, {11'200, kMatch}, {11'599, kTimeOut}}));
  EXPECT_EQ(timer.read(kCtl, 4) & 1u, 1u) << "gating leaves the timer enabled";
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, TimerGating,
    ::testing::Values(GateCase{"Concatenated32Down", false, 0, kPeriodic, 399, 599},
                      GateCase{"Split16Up", false, 4, kPeriodic | kUp, 600, 400},
                      GateCase{"Wide64Down", true, 0, kPeriodic, 399, 599},
                      GateCase{"WideSplit32Down", true, 4, kPeriodic, 399, 599}),
    [](const ::testing::TestParamInfo<GateCase>& param) { return param.param.name; });

// The scheduler of a guest that keeps the core busy: events run only at the boundaries of
// blocks `block` cycles long, the clock standing at the boundary, in due-time order (an event
// scheduled in the past runs at the next boundary, ordered by its own time, as on the board).
class BusyGuestScheduler final : public Scheduler {
 public:
  explicit BusyGuestScheduler(Cycles block) : block_(block) {}
  Cycles now() const override { return now_; }
  double seconds_at(Cycles when) const override { return static_cast<double>(when) / 16e6; }
  Cycles cycles_for_seconds(double seconds) const override {
    return static_cast<Cycles>(seconds * 16e6);
  }
  EventId schedule_at(Cycles when, Callback callback) override {
    const EventId id = next_id_++;
    queue_.emplace(std::make_pair(when, id), std::move(callback));
    return id;
  }
  void cancel(EventId id) override {
    std::erase_if(queue_, [id](const auto& entry) { return entry.first.second == id; });
  }
  // Runs the next block, then every event due by its end.
  void run_block() {
    now_ += block_;
    while (!queue_.empty() && queue_.begin()->first.first <= now_) {
      auto node = queue_.extract(queue_.begin());
      node.mapped()();
    }
  }
  Cycles round_up(Cycles when) const { return (when + block_ - 1) / block_ * block_; }

 private:
  Cycles block_;
  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<std::pair<Cycles, EventId>, Callback> queue_;
};

struct LateCase {
  const char* name;
  bool wide;
  std::uint32_t cfg, mode, ilr, pr, match, pmr;
  Cycles period;          // clocks per period
  Cycles match_position;  // clocks into each period
  unsigned periods;       // periods to watch (1 for one-shot)
};

class TimerEventsHandledLate : public ::testing::TestWithParam<LateCase> {};

// Every time-out and every match of each period is raised at the first block boundary at or
// after its own time: none is lost, and the grid is never re-anchored at the time an event
// happened to run.
TEST_P(TimerEventsHandledLate, EachPeriodHasItsTimeOutAndMatchOnItsOwnGrid) {
  const LateCase& c = GetParam();
  BusyGuestScheduler scheduler(100);
  testing::RecordingInterrupts interrupts;
  testing::RecordingDiagnostics diagnostics;
  testing::RecordingEvents events(scheduler);
  AnalogBank analog;
  testing::FakeClocks clocks;
  BoardContext context{scheduler, interrupts, diagnostics, events, analog};
  context.clocks = &clocks;
  TimerModel timer(context, c.wide, 0);
  timer.write(kCfg, 4, c.cfg);
  timer.write(kTamr, 4, c.mode | kMie);
  timer.write(kTailr, 4, c.ilr);
  timer.write(kTbilr, 4, 0);  // the high word of a 64-bit count
  timer.write(kTamatchr, 4, c.match);
  timer.write(kTbmatchr, 4, 0);
  timer.write(kTapr, 4, c.pr);
  timer.write(kTapmr, 4, c.pmr);
  timer.write(kImr, 4, 0x11);
  timer.write(kCtl, 4, 1);
  std::vector<Cycles> timeouts, matches, want_timeouts, want_matches;
  for (unsigned k = 0; k < c.periods; ++k) {
    want_timeouts.push_back(scheduler.round_up((k + 1) * c.period - 1));
    want_matches.push_back(scheduler.round_up(k * c.period + c.match_position));
  }
  while (scheduler.now() < want_timeouts.back() + 1000) {
    scheduler.run_block();
    const std::uint32_t ris = timer.read(kRis, 4);
    if ((ris & 0x01) != 0) {
      timeouts.push_back(scheduler.now());
    }
    if ((ris & 0x10) != 0) {
      matches.push_back(scheduler.now());
    }
    timer.write(kIcr, 4, ris);
  }
  if (c.periods > 1) {  // a periodic timer goes on; keep what the watched periods had
    timeouts.resize(std::min(timeouts.size(), want_timeouts.size()));
    matches.resize(std::min(matches.size(), want_matches.size()));
  }
  EXPECT_EQ(timeouts, want_timeouts);
  EXPECT_EQ(matches, want_matches);
  EXPECT_EQ(diagnostics.unclaimed(), "");
}

// Periods of 1010 clocks with the match nine clocks in: each time-out runs up to a block late,
// after its period's match time has passed.
INSTANTIATE_TEST_SUITE_P(
    BusyGuest, TimerEventsHandledLate,
    ::testing::Values(
        LateCase{"Concatenated32PeriodicDown", false, 0, kPeriodic, 1009, 0, 1000, 0, 1010, 9, 99},
        LateCase{"Concatenated32PeriodicUp", false, 0, kPeriodic | kUp, 1009, 0, 9, 0, 1010, 9, 99},
        LateCase{"Concatenated32OneShotDown", false, 0, kOneShot, 1009, 0, 1000, 0, 1010, 9, 1},
        LateCase{"Concatenated32OneShotUp", false, 0, kOneShot | kUp, 1009, 0, 9, 0, 1010, 9, 1},
        LateCase{"Split16PeriodicDownPrescaled", false, 4, kPeriodic, 100, 9, 100, 0, 1010, 9, 99},
        LateCase{"Split16PeriodicUpExtended", false, 4, kPeriodic | kUp, 1009, 1, 9, 0, 66546, 9,
                 20},
        LateCase{"Split16OneShotDownPrescaled", false, 4, kOneShot, 100, 9, 100, 0, 1010, 9, 1},
        LateCase{"Wide64PeriodicDown", true, 0, kPeriodic, 1009, 0, 1000, 0, 1010, 9, 99},
        LateCase{"WideSplit32PeriodicDownPrescaled", true, 4, kPeriodic, 100, 9, 100, 0, 1010, 9,
                 99},
        // The match at the last clock of the period, the time-out's own clock.
        LateCase{"MatchAtTheTimeOutDown", false, 0, kPeriodic, 1009, 0, 0, 0, 1010, 1009, 99},
        LateCase{"MatchAtTheTimeOutUp", false, 0, kPeriodic | kUp, 1009, 0, 1009, 0, 1010, 1009,
                 99}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return param.param.name; });

TEST_F(TimerTest, CounterValueFollowsTheVirtualClock) {
  wr(kTamr, kPeriodic);
  wr(kTailr, 999);
  wr(kCtl, 1);
  board.scheduler.advance_to(250);
  EXPECT_EQ(rd(kTav), 749u);
  EXPECT_EQ(rd(kTar), 749u);
  board.scheduler.advance_to(1250);  // the second period
  EXPECT_EQ(rd(kTav), 749u);
  wr(kCtl, 0);
  board.scheduler.advance_to(5000);
  EXPECT_EQ(rd(kTav), 749u) << "a stopped timer holds its count";
  wr(kTav, 100);
  wr(kCtl, 1);
  EXPECT_EQ(rd(kTav), 999u) << "enabling reloads";
}

TEST_F(TimerTest, WritingTheValueRegisterMovesTheCount) {
  wr(kTamr, kPeriodic);
  wr(kTailr, 999);
  wr(kImr, 1);
  wr(kCtl, 1);
  board.scheduler.advance_to(100);
  wr(kTav, 10);
  EXPECT_EQ(flags(1, 5000), (std::vector<Cycles>{110, 1110, 2110, 3110, 4110}));
}

TEST_F(TimerTest, OneShotTimesOutOnceAndDisablesItself) {
  wr(kTamr, kOneShot);
  wr(kTailr, 499);
  wr(kImr, 1);
  wr(kCtl, 1);
  EXPECT_EQ(flags(1, 10'000), (std::vector<Cycles>{499}));
  EXPECT_EQ(rd(kCtl) & 1u, 0u);
  EXPECT_EQ(rd(kTav), 0u);
}

TEST_F(TimerTest, MatchInterruptEveryPeriodAtTheMatchValue) {
  wr(kTamr, kPeriodic | kMie);
  wr(kTailr, 999);
  wr(kTamatchr, 300);  // counting down: 699 clocks into each period
  wr(kImr, 1u << 4);
  wr(kCtl, 1);
  EXPECT_EQ(flags(1u << 4, 3000), (std::vector<Cycles>{699, 1699, 2699}));
  EXPECT_TRUE(board.interrupts.log.size() >= 2);
  EXPECT_EQ(rd(kMis), 0u);
}

TEST_F(TimerTest, SplitHalvesCountApartOnTheirOwnLines) {
  wr(kCfg, 4);
  wr(kTamr, kPeriodic);
  wr(kTbmr, kPeriodic);
  wr(kTailr, 99);
  wr(kTbilr, 149);
  wr(kImr, 0x101);
  wr(kCtl, 0x101);
  board.scheduler.advance_to(99);
  EXPECT_TRUE(board.interrupts.asserted(TimerModel::Irq(false, 0, 0)));
  EXPECT_FALSE(board.interrupts.asserted(TimerModel::Irq(false, 0, 1)));
  board.scheduler.advance_to(149);
  EXPECT_TRUE(board.interrupts.asserted(TimerModel::Irq(false, 0, 1)));
  EXPECT_EQ(rd(kRis), 0x101u);
  EXPECT_EQ(rd(kTbr), 0u) << "B's count at its end";
  board.scheduler.advance_to(150);
  EXPECT_EQ(rd(kTbr), 149u) << "B reloaded for its next period";
}

TEST_F(TimerTest, LoadRegisterWriteTakesEffectAtOnceOrAtTheTimeOut) {
  wr(kTamr, kPeriodic);
  wr(kTailr, 999);
  wr(kImr, 1);
  wr(kCtl, 1);
  board.scheduler.advance_to(400);
  wr(kTailr, 99);  // without TAILD: the counter loads it now
  EXPECT_EQ(flags(1, 700), (std::vector<Cycles>{499, 599, 699}));
  wr(kTamr, kPeriodic | kIld);
  wr(kTailr, 9);  // with TAILD: from the next time-out on
  EXPECT_EQ(flags(1, 830), (std::vector<Cycles>{799, 809, 819, 829}));
}

TEST_F(TimerTest, SnapshotModeHoldsTheCountOfTheLastTimeOut) {
  wr(kTamr, kPeriodic | kSnaps | kUp);
  wr(kTailr, 99);
  wr(kCtl, 1);
  board.scheduler.advance_to(150);
  EXPECT_EQ(rd(kTar), 99u) << "the count at the time-out";
  EXPECT_EQ(rd(kTav), 50u) << "the free-running value";
}

TEST_F(TimerTest, CaptureAndPwmModesAreStoredAndReported) {
  wr(kTamr, 0x3);
  board.diagnostics.expect_guest_error("capture modes (TnMR 3) is not modelled");
  wr(kCtl, 1);
  board.scheduler.advance(10'000);
  EXPECT_EQ(rd(kRis), 0u);
  EXPECT_EQ(rd(kTamr), 0x3u);
  wr(kTamr, 0x0A);
  board.diagnostics.expect_guest_error("PWM mode (TnAMS) is not modelled");
}

}  // namespace
}  // namespace quorvel::sim
