// Analog waveforms for the ADC inputs and the text grammar that describes them:
//   2.7 | steps:V@T,V@T,... | ramp:V0:V1:SECONDS | triangle:LOW:HIGH:PERIOD |
//   sine:MID:AMPLITUDE:HZ | csv:PATH, each optionally followed by +noise:SIGMA[:SEED].
// Invariants: volts() is a pure function of the time (noise included: it hashes the seed and
// the time in whole nanoseconds, with no generator state), so equal descriptions give equal
// samples; a malformed description never yields a waveform, it throws WaveformError with a one-line
// message.
#ifndef QUORVEL_EMULATOR_MODELS_WAVEFORM_H
#define QUORVEL_EMULATOR_MODELS_WAVEFORM_H

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/printable.h"

namespace quorvel::sim {

// The message quotes the description (never the rows of a csv file); control characters in it are
// escaped so that it stays one line.
class WaveformError : public std::runtime_error {
 public:
  explicit WaveformError(const std::string& what) : std::runtime_error(Printable(what)) {}
};

class Waveform {
 public:
  virtual ~Waveform() = default;
  // Volts at `seconds` of virtual time since reset.
  virtual double volts(double seconds) const = 0;
};

// Grammar details:
//  - steps: the volts of each pair hold from its time on; before the first time the input is
//    at 0 V. Times must strictly increase.
//  - ramp: V0 at t <= 0, linear to V1 at SECONDS (> 0), V1 after.
//  - triangle: LOW at t = 0, HIGH at PERIOD/2, LOW at PERIOD, repeating (PERIOD > 0).
//  - sine: MID + AMPLITUDE * sin(2 pi HZ t) (HZ >= 0).
//  - csv: rows "time,volts" with strictly increasing times; an optional header line first;
//    blank lines ignored; linear between rows, the end values held outside them.
//  - noise: Gaussian with SIGMA >= 0 volts; SEED is an unsigned integer, 0 when omitted.
std::unique_ptr<Waveform> ParseWaveform(std::string_view description);

// The csv kind from the rows themselves rather than a file ("time,volts" lines, as above).
std::unique_ptr<Waveform> ParseCsvWaveform(std::string_view content);

}  // namespace quorvel::sim

#endif
