// The analog world the ADCs see: one waveform per analog input AIN0..AIN15, 0 V where none is
// set. Invariant: volts() only reads; waveforms change only through set()/clear().
#ifndef QUORVEL_EMULATOR_MODELS_ANALOG_BANK_H
#define QUORVEL_EMULATOR_MODELS_ANALOG_BANK_H

#include <array>
#include <memory>

#include "models/waveform.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class AnalogBank final : public AnalogInputs {
 public:
  static constexpr unsigned kInputs = 16;

  // Throws std::out_of_range for ain >= kInputs.
  void set(unsigned ain, std::unique_ptr<Waveform> waveform);
  void clear(unsigned ain);
  bool has(unsigned ain) const { return ain < kInputs && inputs_[ain] != nullptr; }

  double volts(unsigned ain, double seconds) const override;

 private:
  std::array<std::unique_ptr<Waveform>, kInputs> inputs_;
};

}  // namespace quorvel::sim

#endif
