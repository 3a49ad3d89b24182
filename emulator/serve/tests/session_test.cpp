// The session over the fake board: pacing arithmetic, pause, inputs, reset, UART input and the
// fault report. Progress is observed through sync(), never through sleeps or wall-clock limits.
#include "serve/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "serve/tests/fake_board.h"

namespace quorvel::sim::serve {
namespace {

using testing::FakeBoard;

TEST(Pacer, FollowsTheWallClockAtThePace) {
  Pacer pacer;
  pacer.restart(/*wall=*/100.0, /*virtual_now=*/2.0, Pace{10.0});
  EXPECT_NEAR(pacer.target(100.1, 2.0), 3.0, 1e-9);
  EXPECT_NEAR(pacer.target(100.2, 2.9), 4.0, 1e-9);
}

TEST(Pacer, RestartsInsteadOfCatchingUpALongLag) {
  Pacer pacer;
  pacer.restart(0.0, 0.0, Pace{1.0});
  // The machine is only at 0.1 s after 1 s of wall time: more than 0.25 s behind.
  EXPECT_DOUBLE_EQ(pacer.target(1.0, 0.1), 0.1);
  EXPECT_DOUBLE_EQ(pacer.target(1.05, 0.1), 0.15);
}

TEST(RateMeter, VirtualSecondsPerWallSecond) {
  RateMeter meter;
  EXPECT_EQ(meter.rate(), 0.0);
  for (int i = 0; i <= 40; ++i) {
    meter.add(i * 0.1, i * 10.0);  // 100x
  }
  EXPECT_DOUBLE_EQ(meter.rate(), 100.0);
}

// A session over fake boards that keeps an eye on the latest board.
class SessionTest : public ::testing::Test {
 protected:
  void Start(const SessionOptions& options, std::optional<double> fault_at = std::nullopt) {
    session_ = std::make_unique<Session>(
        [this, fault_at](MachineListener& listener) {
          auto board = std::make_unique<FakeBoard>(listener, fault_at);
          board_ = board.get();
          ++boards_;
          return board;
        },
        testing::ParseConstantVolts, hub_, options);
    std::string error;
    ASSERT_TRUE(session_->start(error)) << error;
  }

  // Lets the session run until its virtual time reaches `seconds`; false if it stalls.
  bool RunTo(double seconds) {
    for (int i = 0; i < 100000; ++i) {
      session_->sync();
      if (session_->state()["t"].get<double>() >= seconds) {
        return true;
      }
      if (session_->state()["parked"].get<bool>()) {
        return false;
      }
    }
    return false;
  }

  void Submit(const char* body) {
    auto result = ParseControl(body, testing::ParseConstantVolts);
    ASSERT_TRUE(result.ok()) << result.error();
    session_->submit(std::get<Command>(std::move(result.value)));
    session_->sync();
  }

  EventHub hub_;
  std::unique_ptr<Session> session_;
  FakeBoard* board_ = nullptr;  // owned by the session
  int boards_ = 0;
};

SessionOptions Fast(std::string input = "1.0") {
  SessionOptions options;
  options.pace = Pace{0.0};
  options.input_setting = std::move(input);
  return options;
}

// The server prints its address once start() returns: a page asking at once must find the
// board's state, never null.
TEST_F(SessionTest, TheFirstStateIsThereWhenStartReturns) {
  SessionOptions options = Fast("1.5");
  options.running = false;
  Start(options);
  const nlohmann::json state = session_->state();
  ASSERT_TRUE(state.is_object()) << state.dump();
  EXPECT_EQ(state["input"], "1.5");
  EXPECT_FALSE(state["running"].get<bool>());
  EXPECT_DOUBLE_EQ(state["t"].get<double>(), 0.0);
}

TEST_F(SessionTest, StartRefusesABadInput) {
  session_ =
      std::make_unique<Session>([](MachineListener& l) { return std::make_unique<FakeBoard>(l); },
                                testing::ParseConstantVolts, hub_, Fast("volts"));
  std::string error;
  EXPECT_FALSE(session_->start(error));
  EXPECT_EQ(error, "not a number of volts: volts");
}

TEST_F(SessionTest, PauseStopsVirtualTime) {
  Start(Fast());
  ASSERT_TRUE(RunTo(0.05));
  Submit(R"({"cmd":"pause"})");
  const double t = session_->state()["t"];
  const int runs = board_->runs();
  for (int i = 0; i < 20; ++i) {
    session_->sync();
  }
  EXPECT_EQ(session_->state()["t"].get<double>(), t);
  EXPECT_EQ(board_->runs(), runs);
  EXPECT_FALSE(session_->state()["running"].get<bool>());
  EXPECT_EQ(session_->state()["rtf"].get<double>(), 0.0);

  Submit(R"({"cmd":"run"})");
  EXPECT_TRUE(RunTo(t + 0.05));
}

TEST_F(SessionTest, InputAboveThresholdLightsPa4) {
  Start(Fast("1.0"));
  ASSERT_TRUE(RunTo(0.7));
  EXPECT_FALSE(session_->state()["pa4"].get<bool>());
  Submit(R"({"cmd":"ain3","volts":3.0})");
  const double applied = session_->state()["t"];
  // The hold after a low reading (0.6 s) is the longest the firmware can take to react.
  ASSERT_TRUE(RunTo(applied + 0.7));
  const auto state = session_->state();
  EXPECT_TRUE(state["pa4"].get<bool>());
  EXPECT_GT(state["reading"].get<long>(), 2600);
  EXPECT_EQ(state["input"], "3");
  EXPECT_DOUBLE_EQ(state["input_volts"].get<double>(), 3.0);
}

TEST_F(SessionTest, ResetBuildsANewBoardAndKeepsTheInput) {
  Start(Fast("2.9"));
  ASSERT_TRUE(RunTo(0.2));
  const unsigned generation = session_->state()["generation"];
  Submit(R"({"cmd":"pause"})");  // so that the new board stays at its reset
  Submit(R"({"cmd":"reset"})");
  const auto state = session_->state();
  EXPECT_EQ(boards_, 2);
  EXPECT_EQ(state["generation"].get<unsigned>(), generation + 1);
  EXPECT_EQ(state["t"].get<double>(), 0.0);
  EXPECT_FALSE(state["pa4"].get<bool>());
  EXPECT_EQ(state["reading"].get<long>(), -1);
  EXPECT_EQ(state["input"], "2.9");
  Submit(R"({"cmd":"run"})");
  ASSERT_TRUE(RunTo(0.1));
  EXPECT_TRUE(session_->state()["pa4"].get<bool>());
}

TEST_F(SessionTest, PacedRunSleepsUntilTheBoardsNextEvent) {
  // At real time with 1.0 V the fake board prints its banner and one reading within 4 ms, then
  // holds for 0.6 s with nothing due: the session must not call the board over and over.
  SessionOptions options = Fast("1.0");
  options.pace = Pace{1.0};
  Start(options);
  ASSERT_TRUE(RunTo(0.01));
  ASSERT_GT(board_->next_event(), 0.5);
  const int runs = board_->runs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window looked at
  // About one wake-up per 50 ms flush, with slack; a busy loop makes thousands of calls.
  EXPECT_LE(board_->runs() - runs, 50);
  EXPECT_GT(session_->state()["t"].get<double>(), 0.01);
}

TEST_F(SessionTest, SaysWhetherTheFirmwareReadsUart0) {
  Start(Fast());
  session_->sync();
  EXPECT_EQ(session_->state()["uart0_input"], "none");
  Submit(R"({"cmd":"uart","data":"x"})");
  EXPECT_EQ(session_->state()["uart0_input"], "reads");  // the fake board reads at once
}

TEST_F(SessionTest, ButtonsOfALaunchPadDriveItsPins) {
  session_ = std::make_unique<Session>(
      [this](MachineListener& listener) {
        auto board = std::make_unique<FakeBoard>(listener, std::nullopt, /*launchpad=*/true);
        board_ = board.get();
        return board;
      },
      testing::ParseConstantVolts, hub_, Fast("2.9"));
  std::string error;
  ASSERT_TRUE(session_->start(error)) << error;
  ASSERT_TRUE(RunTo(0.1));
  EXPECT_EQ(session_->state()["board"], "launchpad");
  Submit(R"({"cmd":"press","button":"SW1","pressed":true})");
  auto pins = session_->state()["pins"];
  EXPECT_EQ(pins["PF1"], true);  // red with PA4 above the threshold
  EXPECT_EQ(pins["PF2"], true);  // blue while SW1 is held
  Submit(R"({"cmd":"press","button":"SW1","pressed":false})");
  EXPECT_EQ(session_->state()["pins"]["PF2"], false);
}

TEST_F(SessionTest, UartBytesReachTheBoard) {
  Start(Fast());
  Submit(R"({"cmd":"uart","data":"help\r"})");
  EXPECT_EQ(board_->received(), "help\r");
}

TEST_F(SessionTest, FaultParksTheBoardAndIsReported) {
  Start(Fast(), /*fault_at=*/0.25);
  EXPECT_FALSE(RunTo(1.0));
  const auto state = session_->state();
  ASSERT_TRUE(state["parked"].get<bool>());
  EXPECT_EQ(state["fault"]["handler"], "FaultISR");
  EXPECT_EQ(state["fault"]["exception"], "HardFault");
  EXPECT_EQ(state["fault"]["stacked_pc"], 0xabc);
  EXPECT_DOUBLE_EQ(state["t"].get<double>(), 0.25);
  const int runs = board_->runs();
  Submit(R"({"cmd":"run"})");
  for (int i = 0; i < 10; ++i) {
    session_->sync();
  }
  EXPECT_EQ(board_->runs(), runs);  // not run again until a reset
  Submit(R"({"cmd":"pause"})");
  Submit(R"({"cmd":"reset"})");
  EXPECT_FALSE(session_->state()["parked"].get<bool>());
  EXPECT_TRUE(session_->state()["fault"].is_null());
}

TEST_F(SessionTest, PublishesBatchesWithTheBanner) {
  // At real time the console budget of a batch is never reached, so nothing is dropped.
  SessionOptions options = Fast();
  options.pace = Pace{1.0};
  Start(options);
  ASSERT_TRUE(RunTo(0.01));
  auto subscription = hub_.subscribe();
  std::string console;
  while (auto frame = subscription->next(std::chrono::milliseconds(0))) {
    console += nlohmann::json::parse(*frame)["console"].get<std::string>();
  }
  EXPECT_EQ(console.rfind("ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n", 0), 0u) << console;
}

TEST_F(SessionTest, PublishesTheInputAsAppliedOverVirtualTime) {
  Start(Fast("1.0"));
  ASSERT_TRUE(RunTo(0.05));
  Submit(R"({"cmd":"pause"})");  // so that the change lands at a known virtual time
  const double changed = session_->state()["t"];
  Submit(R"({"cmd":"ain3","volts":2.0})");
  Submit(R"({"cmd":"run"})");
  ASSERT_TRUE(RunTo(changed + 0.05));
  Submit(R"({"cmd":"pause"})");
  const double end = session_->state()["t"];

  auto subscription = hub_.subscribe();
  Series input;
  while (auto frame = subscription->next(std::chrono::milliseconds(0))) {
    const auto json = nlohmann::json::parse(*frame);
    for (const auto& point : json["input"]) {
      input.emplace_back(point[0].get<double>(), point[1].get<double>());
    }
  }
  ASSERT_FALSE(input.empty());
  EXPECT_EQ(input.front(), (std::pair<double, double>{0.0, 1.0}));
  EXPECT_DOUBLE_EQ(input.back().first, end);
  EXPECT_EQ(input.back().second, 2.0);
  // In time order, 1.0 V up to the change and 2.0 V after it, switching once.
  int switches = 0;
  for (std::size_t i = 1; i < input.size(); ++i) {
    EXPECT_LT(input[i - 1].first, input[i].first);
    if (input[i].second != input[i - 1].second) {
      ++switches;
    }
    EXPECT_EQ(input[i].second, input[i].first <= changed ? 1.0 : 2.0) << input[i].first;
  }
  EXPECT_EQ(switches, 1);
}

}  // namespace
}  // namespace quorvel::sim::serve
