// Diagnostics that pass every message on to another sink and count them. The run loop hands
// this to the device models so that it can tell whether a register read reported anything:
// only reads that reported nothing may be repeated from the host side.
#ifndef QUORVEL_EMULATOR_CORE_COUNTING_DIAGNOSTICS_H
#define QUORVEL_EMULATOR_CORE_COUNTING_DIAGNOSTICS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class CountingDiagnostics final : public Diagnostics {
 public:
  explicit CountingDiagnostics(Diagnostics& target) : target_(target) {}

  void warning(std::string_view source, std::string message) override {
    ++count_;
    target_.warning(source, std::move(message));
  }
  void guest_error(std::string_view source, std::string message) override {
    ++count_;
    target_.guest_error(source, std::move(message));
  }
  // Messages passed on so far.
  std::uint64_t count() const { return count_; }

 private:
  Diagnostics& target_;
  std::uint64_t count_ = 0;
};

}  // namespace quorvel::sim

#endif
