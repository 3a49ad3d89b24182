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

Cycles PacedReceiver::frame() const {
  const Cycles programmed = line_.frame_cycles();
  if (programmed != 0) {
    return programmed;
  }
  return std::max<Cycles>(1, scheduler_.cycles_for_seconds(kDefaultFrameSeconds));
}

void PacedReceiver::send(std::span<const std::uint8_t> bytes) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  if (!pending_ && !queue_.empty()) {
    schedule_next();
  }
}

void PacedReceiver::schedule_next() {
  pending_ = scheduler_.schedule_at(scheduler_.now() + frame(), [this] { deliver(); });
}

void PacedReceiver::deliver() {
  pending_.reset();
  if (queue_.empty()) {
    return;
  }
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  line_.receive(byte);
  if (!queue_.empty()) {
    schedule_next();
  }
}

}  // namespace quorvel::sim
