// libFuzzer target: the waveform grammar of --ain3/--ain (ParseWaveform). Every input is either
// a waveform whose samples convert to a 12-bit code without undefined behaviour at any time of
// a run, or a WaveformError with a one-line message. Waveform texts naming a csv file are left to
// fuzz_csv, so that this target never reads the file system.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "models/adc_model.h"
#include "models/waveform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view waveform_text(reinterpret_cast<const char*>(data), size);
  if (waveform_text.find("csv") != std::string_view::npos) {
    return -1;  // not added to the corpus
  }
  try {
    const auto waveform = quorvel::sim::ParseWaveform(waveform_text);
    // Times a run reaches: reset, a conversion, a second's edge, a day, and beyond.
    for (const double t : {0.0, 1e-6, 0.6, 1.0, 3600.5, 86400.0, 1e9, -1.0}) {
      const double volts = waveform->volts(t);
      const std::uint16_t code = quorvel::sim::AdcModel::Code(volts);
      if (code > 4095) {
        quorvel::fuzz::Finding("fuzz_waveform", "code above 4095");
      }
    }
  } catch (const quorvel::sim::WaveformError& error) {
    quorvel::fuzz::CheckOneLine("fuzz_waveform", error);
  }
  return 0;
}
