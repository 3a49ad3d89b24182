// The input parser of the live view over the emulator's waveform grammar, so that the page
// and the command line accept exactly the same settings.
// Invariant: a parse error is returned as text, never thrown past this function.
#ifndef QUORVEL_EMULATOR_SERVE_WAVEFORM_INPUT_H
#define QUORVEL_EMULATOR_SERVE_WAVEFORM_INPUT_H

#include "serve/view_machine.h"

namespace quorvel::sim::serve {

ParsedInput ParseWaveformInput(std::string_view setting);
// The rows of a csv file the page sent ("time,volts" lines), as the csv: kind reads a file.
ParsedInput ParseCsvInput(std::string_view rows);

}  // namespace quorvel::sim::serve

#endif
