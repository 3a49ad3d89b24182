// UART line assembly and readings (see board_observers.h).
#include "trace/board_observers.h"

#include <charconv>

namespace quorvel::sim {

// Gathers bytes until an LF or a full buffer releases them as one line with the caller's time, and
// reads a line's text as a number.
std::optional<UartLineText> LineAssembler::push(std::uint8_t byte, Cycles cycle, double seconds) {
  if (byte == '\r') {
    return std::nullopt;
  }
  if (byte == '\n' || partial_.size() >= kMaxLine) {
    UartLineText line{std::move(partial_), cycle, seconds};
    partial_.clear();
    // The byte that finds 4096 characters waiting opens the next piece, so a cut loses nothing.
    if (byte != '\n') {
      partial_.push_back(static_cast<char>(byte));
    }
    return line;
  }
  partial_.push_back(static_cast<char>(byte));
  return std::nullopt;
}

std::optional<long> ParseReading(std::string_view line) {
  if (line.empty()) {
    return std::nullopt;
  }
  long value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // Parsing stops at the first foreign character, so "12 mV" fails the end check.
  if (error != std::errc() || end != line.data() + line.size() || line.front() == '+') {
    return std::nullopt;
  }
  return value;
}

}  // namespace quorvel::sim
