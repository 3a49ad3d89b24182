// A UartRxPort for tests: records each received byte with the virtual time it arrived, at a frame
// time the test sets.
#ifndef QUORVEL_EMULATOR_ENDPOINTS_TESTS_FAKE_LINE_H
#define QUORVEL_EMULATOR_ENDPOINTS_TESTS_FAKE_LINE_H

#include <utility>
#include <vector>

#include "endpoints/paced_receiver.h"

namespace quorvel::sim::testing {

class FakeLine final : public UartRxPort {
 public:
  explicit FakeLine(const Scheduler& scheduler) : scheduler_(scheduler) {}
  void receive(std::uint8_t byte) override { received.emplace_back(scheduler_.now(), byte); }
  std::uint64_t frame_clocks_x64() const override { return frame * 64; }

  Cycles frame = 3472;
  std::vector<std::pair<Cycles, std::uint8_t>> received;

  std::string text() const {
    std::string out;
    for (const auto& [when, byte] : received) {
      out.push_back(static_cast<char>(byte));
    }
    return out;
  }

 private:
  const Scheduler& scheduler_;
};

}  // namespace quorvel::sim::testing

#endif
