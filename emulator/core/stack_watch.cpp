// Stack high-water and overflow bookkeeping.
#include "core/stack_watch.h"

namespace quorvel::sim {

// An empty range leaves the range set earlier in force. A new range keeps the old low-water mark
// and the once-only overflow latch.
void StackWatch::watch(std::uint32_t low, std::uint32_t high) {
  if (low >= high) {
    return;
  }
  low_ = low;
  high_ = high;
}

std::optional<std::uint32_t> StackWatch::low_water() const {
  if (low_water_ == kNone) {
    return std::nullopt;
  }
  return low_water_;
}

void StackWatch::reached(std::uint32_t lowest, std::uint32_t pc, std::uint32_t sp) {
  if (!watching() || lowest >= high_) {
    return;  // not on this stack (yet)
  }
  // The mark goes on falling below low_, so after an overflow low_water() can return an address
  // under the region.
  if (lowest < low_water_) {
    low_water_ = lowest;
  }
  if (lowest < low_) {
    overflow(lowest, pc, sp, false);
  }
}

void StackWatch::frame(std::uint32_t frame, std::uint32_t return_address) {
  if (!watching() || frame >= high_) {
    return;
  }
  if (frame < low_water_) {
    low_water_ = frame;
  }
  if (frame < low_) {
    overflow(frame, return_address, frame, true);
  }
}

void StackWatch::overflow(std::uint32_t address, std::uint32_t pc, std::uint32_t sp, bool frame) {
  if (overflow_reported_) {
    return;
  }
  // Set before the handler runs, so a handler that leads back here is not called twice.
  // reset_low_water() leaves it set.
  overflow_reported_ = true;
  if (on_overflow) {
    on_overflow(address, pc, sp, frame);
  }
}

}  // namespace quorvel::sim
