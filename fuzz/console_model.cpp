// Reference models of the console's formatter and line input (see console_model.h). Digits come
// from std::to_chars and the field from the fill rule, so the model shares no arithmetic with
// the library's power-of-the-base loop and fill counter.
#include "console_model.h"

#include <charconv>
#include <cstring>

namespace quorvel::model {
namespace {

constexpr size_t kPieceSize = 16;  // the library's conversion buffer

std::string Digits(uint32_t value, int base) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value, base).ptr;
  return std::string(digits, end);
}

// A numeric field by the fill rule: F = W - D - S fill characters when 1 <= F <= 14, none
// otherwise; the sign before zeros, after spaces.
std::string NumericField(char conversion, uint32_t word, uint32_t width, bool zero_fill) {
  const bool is_signed = conversion == 'd' || conversion == 'i';
  const bool negative = is_signed && static_cast<int32_t>(word) < 0;
  const uint32_t magnitude = negative ? 0u - word : word;
  const int base = (conversion == 'd' || conversion == 'i' || conversion == 'u') ? 10 : 16;
  const std::string digits = Digits(magnitude, base);
  const std::string sign = negative ? "-" : "";
  const int64_t fill = static_cast<int64_t>(width) - static_cast<int64_t>(digits.size()) -
                       static_cast<int64_t>(sign.size());
  if (fill < 1 || fill > 14) {
    return sign + digits;
  }
  const std::string pad(static_cast<size_t>(fill), zero_fill ? '0' : ' ');
  return zero_fill ? sign + pad + digits : pad + sign + digits;
}

// Ends the model at the "%" at `start`. The format cut there ends with the text run before that
// "%", which is sent only when it is not empty (an empty run is written only before a "%").
FormatResult& CutAt(FormatResult& out, size_t start) {
  out.cut = start;
  if (out.writes.back().empty()) {
    out.writes.pop_back();
  }
  return out;
}

}  // namespace

FormatResult ModelFormat(std::string_view format, const ArgSource& args, size_t max_args,
                         uint64_t max_pad) {
  FormatResult out;
  size_t pos = 0;
  while (pos < format.size()) {
    const size_t percent = std::min(format.find('%', pos), format.size());
    out.writes.emplace_back(format.substr(pos, percent - pos));
    pos = percent;
    if (pos == format.size()) {
      break;
    }
    const size_t start = pos++;

    uint32_t width = 0;  // accumulates modulo 2^32
    bool zero_fill = false;
    while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
      if (format[pos] == '0' && width == 0) {
        zero_fill = true;
      }
      width = static_cast<uint32_t>(width * 10ull + static_cast<uint32_t>(format[pos] - '0'));
      ++pos;
    }
    if (pos == format.size()) {  // the conversion character is the terminating NUL
      out.writes.emplace_back("ERROR");
      return out;
    }
    const char conversion = format[pos++];
    const bool takes_word = std::strchr("cdiuxXp", conversion) != nullptr;
    const bool takes_string = conversion == 's';
    if ((takes_word || takes_string) && out.args.size() == max_args) {
      return CutAt(out, start);
    }
    const size_t index = out.args.size();
    if (takes_word) {
      out.args.push_back(ArgKind::kWord);
      const uint32_t word = args.word(index);
      if (conversion == 'c') {
        out.writes.emplace_back(1, static_cast<char>(word & 0xFFu));
      } else {
        const std::string field = NumericField(conversion, word, width, zero_fill);
        for (size_t piece = 0; piece < field.size(); piece += kPieceSize) {
          out.writes.push_back(field.substr(piece, kPieceSize));
        }
      }
    } else if (takes_string) {
      const std::string_view text = args.text(index);
      const uint64_t pad = width > text.size() ? width - text.size() : 0;
      if (pad > max_pad) {
        return CutAt(out, start);
      }
      out.args.push_back(ArgKind::kString);
      out.writes.emplace_back(text);
      out.writes.insert(out.writes.end(), pad, " ");
    } else if (conversion == '%') {
      out.writes.emplace_back("%");
    } else {
      out.writes.emplace_back("ERROR");
    }
  }
  return out;
}

std::string ToWire(std::string_view written) {
  std::string wire;
  for (const char byte : written) {
    if (byte == '\n') {
      wire.push_back('\r');
    }
    wire.push_back(byte);
  }
  return wire;
}

LineModel::Line LineModel::Gets(std::vector<char> buffer, const std::vector<uint32_t>& input,
                                size_t from) {
  Line line;
  const size_t capacity = buffer.size() - 1;  // room for characters; the NUL takes the last byte
  size_t count = 0;
  for (size_t i = from; i < input.size(); ++i) {
    ++line.consumed;
    const auto byte = static_cast<char>(input[i] & 0xFFu);
    switch (byte) {
      case '\b':
        if (count > 0) {
          --count;
          line.wire += "\b \b";
        }
        continue;
      case '\n':
        if (last_was_cr_) {
          last_was_cr_ = false;
          continue;
        }
        break;
      case '\r':
        last_was_cr_ = true;
        break;
      case '\x1b':
        break;
      default:
        if (count < capacity) {
          buffer[count++] = byte;
          line.wire.push_back(byte);
        }
        continue;
    }
    // A line end.
    buffer[count] = '\0';
    line.wire += "\r\r\n";
    line.complete = true;
    line.result = static_cast<int>(count);
    break;
  }
  line.buffer = std::move(buffer);
  return line;
}

}  // namespace quorvel::model
