// libFuzzer target: the CSV reader behind `csv:PATH` waveforms. The input is the file's content;
// it either loads into a waveform that samples to valid codes, or is refused with a one-line
// WaveformError naming the line.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "models/adc_model.h"
#include "models/waveform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorvel::fuzz::ScratchFile file(".csv");
  const std::string waveform_text = "csv:" + file.write(data, size);
  try {
    const auto waveform = quorvel::sim::ParseWaveform(waveform_text);
    for (const double t : {-1.0, 0.0, 0.5, 1.0, 2.5, 1e6}) {
      if (quorvel::sim::AdcModel::Code(waveform->volts(t)) > 4095) {
        quorvel::fuzz::Finding("fuzz_csv", "code above 4095");
      }
    }
  } catch (const quorvel::sim::WaveformError& error) {
    quorvel::fuzz::CheckOneLine("fuzz_csv", error);
  }
  return 0;
}
