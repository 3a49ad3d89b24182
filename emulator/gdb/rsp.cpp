// The byte level of the GDB remote serial protocol (see rsp.h). A small state machine: a '$'
// starts a packet wherever it appears, so a client that restarts mid-packet is understood.
#include "gdb/rsp.h"

#include <numeric>

namespace quorvel::sim::gdb {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Accepts both cases, so 'b' and 'B' both give 11. The -1 for anything else lets callers reject
// bad input with a sign test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

// Emits one event and returns to Idle. An overlong packet is reported as BadPacket even when its
// checksum matched. The clear() is needed because a moved-from string has no guaranteed content.
void RspDecoder::end_packet(bool good, std::vector<RspEvent>& out) {
  state_ = State::Idle;
  out.push_back({good && !overlong_ ? RspEvent::Kind::Packet : RspEvent::Kind::BadPacket,
                 std::move(payload_)});
  payload_.clear();
  overlong_ = false;
}

// All parsing state lives in members, so a packet may be split across calls at any byte. Events
// are appended to `out` in arrival order, and a packet cut off by a new '$' produces none.
void RspDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>& out) {
  for (const std::uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    if (c == '$' && state_ != State::Escaped) {
      // A new packet start always wins: the previous one was cut off.
      state_ = State::Payload;
      payload_.clear();
      sum_ = 0;
      overlong_ = false;
      continue;
    }
    switch (state_) {
      // Acks and the 0x03 interrupt count only between packets; inside a payload the same bytes
      // are data. Other idle bytes are dropped.
      case State::Idle:
        if (c == '+') {
          out.push_back({RspEvent::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({RspEvent::Kind::Nack, {}});
        } else if (byte == 0x03) {
          out.push_back({RspEvent::Kind::Interrupt, {}});
        }
        break;
      case State::Payload:
      case State::Escaped:
        // After a '}' the next byte is data whatever it is, so an escaped '#' does not end the
        // packet.
        if (c == '#' && state_ == State::Payload) {
          state_ = State::Checksum1;
          break;
        }
        // The checksum covers the bytes as sent, modulo 256, including each '}'. The payload
        // likewise keeps its escapes for UnescapeBinary to undo later.
        sum_ = static_cast<std::uint8_t>(sum_ + byte);
        if (overlong_) {
          // counted in the checksum only: the packet is refused at its end
        } else if (payload_.size() < kMaxPacketPayload) {
          payload_.push_back(c);
        } else {
          overlong_ = true;
          payload_.clear();
          payload_.shrink_to_fit();
        }
        // Only an unescaped '}' enters Escaped. The byte after it, even another '}', leads back to
        // Payload.
        state_ = state_ == State::Payload && c == '}' ? State::Escaped : State::Payload;
        break;
      case State::Checksum1: {
        const int v = HexValue(c);
        if (v < 0) {
          end_packet(false, out);
        } else {
          expected_ = static_cast<std::uint8_t>(v << 4);
          state_ = State::Checksum2;
        }
        break;
      }
      case State::Checksum2: {
        const int v = HexValue(c);
        // For "9a", the first digit left 0x90 in expected_ and the second makes it 0x9a. The v >=
        // 0 test must come first, since -1 would set every bit.
        end_packet(v >= 0 && static_cast<std::uint8_t>(expected_ | v) == sum_, out);
        break;
      }
    }
  }
}

// The payload must already be escaped where needed. "OK" sums to 0x4f + 0x4b = 0x9a and becomes
// "$OK#9a".
std::string FramePacket(std::string_view payload) {
  const auto sum = static_cast<std::uint8_t>(
      std::accumulate(payload.begin(), payload.end(), 0u,
                      [](unsigned total, char c) { return total + static_cast<std::uint8_t>(c); }));
  std::string framed;
  framed.reserve(payload.size() + 4);
  framed.push_back('$');
  framed.append(payload);
  framed.push_back('#');
  framed.push_back(kHexDigits[sum >> 4]);
  framed.push_back(kHexDigits[sum & 0xF]);
  return framed;
}

std::string EscapeBinary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    // '*' is escaped too because in a reply it marks run-length encoding; it goes out as '}'
    // followed by 0x0a.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> UnescapeBinary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      // A trailing '}' has nothing to escape, so the whole input is refused.
      if (++i == data.size()) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(data[i] ^ 0x20));
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

std::string HexEncode(std::string_view text) {
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Bytes come out in text order, high digit first. Empty input gives an empty vector, not a
// failure.
std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::optional<std::uint64_t> ParseHexNumber(std::string_view hex) {
  // Sixteen digits fill 64 bits, so the shift below cannot lose any; leading zeros count towards
  // the limit.
  if (hex.empty() || hex.size() > 16) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : hex) {
    const int v = HexValue(c);
    if (v < 0) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint64_t>(v);
  }
  return value;
}

}  // namespace quorvel::sim::gdb
