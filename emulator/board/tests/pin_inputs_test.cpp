// Pin levels from outside on virtual time: each lands at its virtual second, in the order given,
// also when the system clock changes while it waits.
#include "board/pin_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "seams/tests/manual_scheduler.h"

namespace quorvel::sim {
namespace {

using testing::ManualScheduler;

class PinInputsTest : public ::testing::Test {
 protected:
  PinInputsTest()
      : inputs_(clock_, [this](char port, unsigned pin, PinDrive level) {
          log_ += "P" + std::string(1, port) + std::to_string(pin) + "=" +
                  (!level   ? "z"
                   : *level ? "1"
                            : "0") +
                  "@" + std::to_string(clock_.seconds_at(clock_.now())) + ";";
        }) {}

  ManualScheduler clock_{16'000'000};
  std::string log_;
  PinInputs inputs_;
};

TEST_F(PinInputsTest, ChangesLandAtTheirTimesInTheOrderGiven) {
  inputs_.schedule('F', 4, false, 0.2);
  inputs_.schedule('F', 0, true, 0.1);
  inputs_.schedule('F', 4, std::nullopt, 0.2);  // same time: after the first
  inputs_.schedule('B', 1, true, 0.0);          // now: at once
  EXPECT_EQ(log_, "PB1=1@0.000000;");
  clock_.advance_seconds(1.0);
  EXPECT_EQ(log_, "PB1=1@0.000000;PF0=1@0.100000;PF4=0@0.200000;PF4=z@0.200000;");
}

TEST_F(PinInputsTest, AClockChangeWhileWaitingKeepsTheVirtualTime) {
  inputs_.schedule('F', 4, false, 0.5);
  clock_.advance_seconds(0.1);  // at 16 MHz
  clock_.set_hz(80'000'000);
  inputs_.clock_changed();
  clock_.advance_seconds(0.39);
  EXPECT_EQ(log_, "");
  clock_.advance_seconds(0.02);
  EXPECT_EQ(log_, "PF4=0@0.500000;");
}

TEST_F(PinInputsTest, AnEarlyEventWaitsForTheRest) {
  // The clock got faster without a word: the armed event fires early and waits again.
  inputs_.schedule('F', 4, true, 0.5);
  clock_.set_hz(32'000'000);
  clock_.advance_seconds(0.26);  // the event for 8e6 cycles has fired at 0.25 s
  EXPECT_EQ(log_, "");
  clock_.advance_seconds(0.25);
  EXPECT_EQ(log_, "PF4=1@0.500000;");
}

}  // namespace
}  // namespace quorvel::sim
