// The per-input waveform table behind AnalogInputs.
#include "models/analog_bank.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::sim {

// Holds one owned waveform per input and evaluates it at the time the caller passes; set() throws
// for an index past the table, while clear() ignores such an index and volts() answers it with 0
// V.
void AnalogBank::set(unsigned ain, std::unique_ptr<Waveform> waveform) {
  if (ain >= kInputs) {
    throw std::out_of_range("AIN" + std::to_string(ain) + " does not exist (AIN0-AIN" +
                            std::to_string(kInputs - 1) + ")");
  }
  inputs_[ain] = std::move(waveform);
}

void AnalogBank::clear(unsigned ain) {
  if (ain < kInputs) {
    inputs_[ain].reset();
  }
}

double AnalogBank::volts(unsigned ain, double seconds) const {
  if (ain >= kInputs || inputs_[ain] == nullptr) {
    return 0.0;
  }
  return inputs_[ain]->volts(seconds);
}

}  // namespace quorvel::sim
