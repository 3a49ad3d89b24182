// Wraps ParseWaveform into an AnalogSource; the waveform is shared so the source can be copied.
#include "serve/waveform_input.h"

#include <memory>

#include "models/waveform.h"

namespace quorvel::sim::serve {

ParsedInput ParseWaveformInput(std::string_view setting) {
  try {
    std::shared_ptr<const Waveform> waveform = ParseWaveform(setting);
    return {[waveform](double seconds) { return waveform->volts(seconds); }, {}};
  } catch (const WaveformError& e) {
    return {{}, e.what()};
  }
}

ParsedInput ParseCsvInput(std::string_view rows) {
  try {
    std::shared_ptr<const Waveform> waveform = ParseCsvWaveform(rows);
    return {[waveform](double seconds) { return waveform->volts(seconds); }, {}};
  } catch (const WaveformError& e) {
    return {{}, e.what()};
  }
}

}  // namespace quorvel::sim::serve
