// Feeds host bytes into a UART receiver one frame time apart (see paced_receiver.h). The frame
// time is read again for every byte, so a rate the guest changes takes effect at the next byte.
#include "endpoints/paced_receiver.h"

#include <algorithm>

namespace quorvel::sim {

PacedReceiver::~PacedReceiver() {
  if (pending_) {
    scheduler_.cancel(*pending_);
  }
}

std::uint64_t PacedReceiver::frame_x64() const {
  const std::uint64_t programmed = line_.frame_clocks_x64();
  if (programmed != 0) {
    return programmed;
  }
  return 64 * std::max<Cycles>(1, scheduler_.cycles_for_seconds(kDefaultFrameSeconds));
}

void PacedReceiver::send(std::span<const std::uint8_t> bytes, std::optional<Cycles> sent_at) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  if (!pending_ && !queue_.empty()) {
    line_.line_busy(true);
    const Cycles start = std::min(sent_at.value_or(scheduler_.now()), scheduler_.now());
    schedule_next(std::max(line_free_x64_, start * 64));
  }
}

void PacedReceiver::schedule_next(std::uint64_t start_x64) {
  line_free_x64_ = start_x64 + frame_x64();
  pending_ = scheduler_.schedule_at((line_free_x64_ + 63) / 64, [this] { deliver(); });
}

void PacedReceiver::deliver() {
  pending_.reset();
  if (queue_.empty()) {
    line_.line_busy(false);
    return;
  }
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  line_.receive(byte);
  if (!queue_.empty()) {
    // Back to back: the next frame starts when this one was due, though the event that
    // delivered it may have run later (at the next instruction boundary).
    schedule_next(line_free_x64_);
  } else {
    line_.line_busy(false);
  }
}

}  // namespace quorvel::sim
