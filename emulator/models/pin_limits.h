// The one rule for analog input levels outside what an ADC pin takes (0 V to VDDA = 3.3 V),
// shared by the command line, scenarios and the board view: a constant level outside the
// limits is refused; a waveform that leaves them is clamped at the limit, and whoever sets it
// is told once. Invariant: PinLimitedWaveform never returns a value outside [0, 3.3].
#ifndef QUORVEL_EMULATOR_MODELS_PIN_LIMITS_H
#define QUORVEL_EMULATOR_MODELS_PIN_LIMITS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "models/waveform.h"

namespace quorvel::sim {

inline constexpr double kPinMinVolts = 0.0;
inline constexpr double kPinMaxVolts = 3.3;
// The TM4C123GH6PM has twelve analog inputs, AIN0 to AIN11.
inline constexpr unsigned kChipAnalogInputs = 12;

// Why a constant level is refused, or nullopt when the pin takes it.
inline std::optional<std::string> PinVoltsError(double volts) {
  if (std::isfinite(volts) && volts >= kPinMinVolts && volts <= kPinMaxVolts) {
    return std::nullopt;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%g V is outside the pin's 0 to 3.3 V", volts);
  return std::string(text);
}

class PinLimitedWaveform final : public Waveform {
 public:
  // `on_clamp` is called with the time and the level of the first value outside the limits.
  PinLimitedWaveform(std::unique_ptr<Waveform> inner,
                     std::function<void(double seconds, double volts)> on_clamp)
      : inner_(std::move(inner)), on_clamp_(std::move(on_clamp)) {}

  double volts(double seconds) const override {
    const double v = inner_->volts(seconds);
    if (v >= kPinMinVolts && v <= kPinMaxVolts) {
      return v;
    }
    if (!told_ && on_clamp_) {
      told_ = true;
      on_clamp_(seconds, v);
    }
    return std::isnan(v) ? kPinMinVolts : std::clamp(v, kPinMinVolts, kPinMaxVolts);
  }

 private:
  std::unique_ptr<Waveform> inner_;
  std::function<void(double, double)> on_clamp_;
  mutable bool told_ = false;
};

}  // namespace quorvel::sim

#endif
