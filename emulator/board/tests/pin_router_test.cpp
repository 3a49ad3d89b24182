// The board's pin router: a pin question goes to the port that owns the pin, whatever order the
// ports were added in; a port letter the board lacks (or that no port has) answers "not analog".
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

constexpr std::uint32_t kDen = 0x51C;
constexpr std::uint32_t kAmsel = 0x528;

struct RouteCase {
  char port;
  unsigned pin;
  bool analog;
};

class PinRouterTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  // Ports F, B, E and D, added out of order, each with its own analog pins: AMSEL set with DEN
  // clear is analog; AMSEL with DEN set is not.
  PinRouterTest() {
    for (const char port : {'F', 'B', 'E', 'D'}) {
      ports_.push_back(std::make_unique<GpioModel>(board_.context, port, GpioModel::ApbBase(port)));
      router_.add(*ports_.back());
    }
    configure('B', /*amsel=*/0x30, /*den=*/0x20);  // PB4 analog, PB5 digital
    configure('D', 0x0C, 0x00);                    // PD2, PD3
    configure('E', 0x09, 0x00);                    // PE0, PE3
  }
  void configure(char port, std::uint32_t amsel, std::uint32_t den) {
    for (const auto& model : ports_) {
      if (model->port() == port) {
        model->write(kAmsel, 4, amsel);
        model->write(kDen, 4, den);
      }
    }
  }

  testing::TestBoard board_;
  std::vector<std::unique_ptr<GpioModel>> ports_;
  PinRouter router_;
};

TEST_P(PinRouterTest, AsksThePortThatOwnsThePin) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(router_.analog_mode(c.port, c.pin), c.analog) << "P" << c.port << c.pin;
}

INSTANTIATE_TEST_SUITE_P(
    Board, PinRouterTest,
    ::testing::Values(RouteCase{'E', 3, true}, RouteCase{'E', 0, true}, RouteCase{'E', 1, false},
                      RouteCase{'D', 2, true}, RouteCase{'D', 3, true}, RouteCase{'D', 0, false},
                      RouteCase{'B', 4, true}, RouteCase{'B', 5, false}, RouteCase{'F', 3, false},
                      RouteCase{'E', 8, false},   // no such pin
                      RouteCase{'A', 3, false},   // a port the router was not given
                      RouteCase{'C', 0, false},   //
                      RouteCase{'G', 3, false},   // no such port on the chip
                      RouteCase{'@', 3, false},   // just below 'A'
                      RouteCase{'e', 3, false}),  // ports are named in capitals
    [](const ::testing::TestParamInfo<RouteCase>& param) {
      const char port = param.param.port;
      const std::string name = port >= 'A' && port <= 'Z'   ? std::string(1, port)
                               : port >= 'a' && port <= 'z' ? "Lower" + std::string(1, port)
                                                            : "Below";
      return "P" + name + std::to_string(param.param.pin);
    });

}  // namespace
}  // namespace quorvel::sim
