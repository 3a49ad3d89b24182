// The firmware's visible behaviour on a discrete event clock; see fake_board.h.
#include "serve/tests/fake_board.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel::sim::serve::testing {

// Text only joins the back of the queue here; step() sends it from the front, one byte per event.
void FakeBoard::queue_text(const std::string& text) {
  tx_.insert(tx_.end(), text.begin(), text.end());
}

void FakeBoard::run_until(double seconds) {
  ++runs_;
  // An event due exactly at `seconds` still runs, but one due at the fault time does not: the
  // fault wins a tie.
  while (!fault_ && next_ <= seconds) {
    if (fault_at_ && next_ >= *fault_at_) {
      break;
    }
    now_ = next_;
    step();
  }
  if (fault_) {
    return;
  }
  // Checked outside the loop too, so the fault strikes on time even during a hold, when no event
  // is due.
  if (fault_at_ && *fault_at_ <= seconds) {
    now_ = *fault_at_;
    fault_ = ViewFault{"FaultISR",
                       "HardFault",
                       0x00008200u,
                       0x40000000u,
                       0x20008000u,
                       0x00000abcu,
                       "core parked in FaultISR (HardFault, forced bus fault)"};
    return;
  }
  now_ = seconds;
}

// Handles one event at now_ and must move next_ forward on every path, or run_until() would never
// leave its loop.
void FakeBoard::step() {
  if (!tx_.empty()) {
    listener_.uart0_byte(now_, static_cast<std::uint8_t>(tx_.front()));
    tx_.pop_front();
    next_ = now_ + kByteSeconds;
    // pending_high_ is empty while the banner prints, so the banner's last byte changes no pin and
    // starts no hold.
    if (tx_.empty() && pending_high_) {
      // After the reading's line: PA4 follows the threshold, and a low reading holds.
      const bool high = *pending_high_;
      pending_high_.reset();
      if (high != pa4_) {
        pa4_ = high;
        listener_.pin_changed(now_, 'A', 4, high);
        if (launchpad_) {
          listener_.pin_changed(now_, 'F', 1, high);
        }
      }
      if (!high) {
        next_ += kHoldSeconds;
      }
    }
    return;
  }
  // One batch of eight conversions, 1 us apart, averaged in millivolts as the firmware does.
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i) {
    const double t = now_ + i * 1e-6;
    const double volts = std::clamp(source_(t), 0.0, 3.3);
    listener_.ain_sample(t, 3, volts);
    // At 3.3 V the scaling gives 4096, one past the top 12-bit code, hence the cap. For 2.9 V the
    // code is 3599 and (3599 * 3300) >> 12 is 2899 mV.
    const auto code = std::min(4095u, static_cast<unsigned>(volts * 4096.0 / 3.3));
    sum += (code * 3300u) >> 12;
  }
  const unsigned reading = sum >> 3;
  // Exactly 2600 mV counts as low. The level waits here until the line queued next has been sent.
  pending_high_ = reading > 2600;
  queue_text(std::to_string(reading) + "\r\n");
  next_ = now_ + 10e-6;
}

bool FakeBoard::press(std::string_view button, bool pressed) {
  if (!launchpad_ || (button != "SW1" && button != "SW2")) {
    return false;
  }
  // Reported at once at the current time, bypassing the event queue, and repeated presses are
  // reported again.
  listener_.pin_changed(now_, 'F', button == "SW1" ? 2u : 3u, pressed);
  return true;
}

ParsedInput ParseConstantVolts(std::string_view setting) {
  const std::string text(setting);
  char* end = nullptr;
  const double volts = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') {
    return {{}, "not a number of volts: " + text};
  }
  return {[volts](double) { return volts; }, {}};
}

}  // namespace quorvel::sim::serve::testing
