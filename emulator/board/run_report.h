// Formatting of what a run produced, for people and for tools: the timeline lines, the fault
// report and the one-object JSON summary. Pure functions of their inputs.
#ifndef QUORVEL_EMULATOR_BOARD_RUN_REPORT_H
#define QUORVEL_EMULATOR_BOARD_RUN_REPORT_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/machine.h"

namespace quorvel::sim {

// "[    1.234567 s] 2600" and "[    1.234567 s] PA4 -> high".
std::string TimelineLine(double seconds, const std::string& text);

// Several lines naming the handler, the exception, CFSR/HFSR/BFAR and the stacked PC.
std::string FormatFaultReport(const FaultReport& report, const ElfImage& image);

// Names of the CFSR bits that are set ("NOCP", "PRECISERR BFARVALID", ...).
std::string CfsrBits(std::uint32_t cfsr);
std::string HfsrBits(std::uint32_t hfsr);

// Parses "1.5", "1.5s", "200ms", "75us" into seconds; nullopt when malformed or negative.
std::optional<double> ParseDuration(const std::string& text);

}  // namespace quorvel::sim

#endif
