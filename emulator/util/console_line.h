// What the emulator makes of console output, in one place for every observer (event log, trace,
// chart, scenario, oracle, board view): bytes assembled into lines, and the reading a line
// carries. Invariants: LF ends a line and one CR right before it is part of the line ending;
// every other byte is kept; no line grows beyond kMaxLine bytes (a longer one is cut into
// pieces, each marked as cut), so output without LF cannot grow without end.
#ifndef QUORVEL_EMULATOR_UTIL_CONSOLE_LINE_H
#define QUORVEL_EMULATOR_UTIL_CONSOLE_LINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::sim {

struct ConsoleLine {
  std::string text;   // without the line ending
  bool crlf = false;  // ended in CR LF (false: a bare LF, or cut)
  bool cut = false;   // cut at kMaxLine: the line goes on in the next piece
};

class LineAssembler {
 public:
  static constexpr std::size_t kMaxLine = 4096;

  // Takes one byte; returns the line it completes, if any.
  std::optional<ConsoleLine> push(std::uint8_t byte) {
    if (byte == '\n') {
      ConsoleLine line{std::move(partial_), cr_pending_, false};
      partial_.clear();
      cr_pending_ = false;
      return line;
    }
    std::optional<ConsoleLine> full;
    if (cr_pending_) {
      // The CR was not followed by LF: it is a byte of the line.
      cr_pending_ = false;
      full = append('\r');
    }
    if (byte == '\r') {
      cr_pending_ = true;
      return full;
    }
    auto cut = append(static_cast<char>(byte));
    return full ? full : cut;
  }

  // The line so far, without a CR that may still turn out to be the line ending.
  const std::string& partial() const { return partial_; }
  // True when no byte of the next line has arrived yet.
  bool at_line_start() const { return partial_.empty() && !cr_pending_; }

 private:
  std::optional<ConsoleLine> append(char c) {
    std::optional<ConsoleLine> cut;
    if (partial_.size() >= kMaxLine) {
      cut = ConsoleLine{std::move(partial_), false, true};
      partial_.clear();
    }
    partial_.push_back(c);
    return cut;
  }

  std::string partial_;
  bool cr_pending_ = false;
};

// The reading a console line carries: the firmware prints a non-negative int with %d, so a
// reading is 1 to 9 decimal digits alone on the line, without sign and without a leading zero
// (except "0" itself).
inline std::optional<long> ParseReading(std::string_view line) {
  if (line.empty() || line.size() > 9 || (line.size() > 1 && line.front() == '0')) {
    return std::nullopt;
  }
  long value = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace quorvel::sim

#endif
