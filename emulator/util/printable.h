// Messages that quote user input (a waveform, a CSV row, a YAML scalar, a path) stay on one
// line: control characters in the quoted text become \xNN. Applying it twice changes nothing,
// so an error that wraps another error's message stays as it is.
#ifndef QUORVEL_EMULATOR_UTIL_PRINTABLE_H
#define QUORVEL_EMULATOR_UTIL_PRINTABLE_H

#include <string>
#include <string_view>

namespace quorvel::sim {

inline std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvel::sim

#endif
