// The byte level of the GDB remote serial protocol: splitting the client's stream into packets,
// acknowledgements and interrupts, framing replies with their checksum, hex and binary escapes.
// Invariants: a packet is delivered only when its checksum matches; a payload is delivered exactly
// as sent (escapes are undone by the caller, which knows which packets carry binary data); no
// payload grows past kMaxPacketPayload (a longer packet is dropped and reported bad), and bytes
// between packets are never kept, so the decoder's memory is bounded whatever the client sends.
#ifndef QUORVEL_EMULATOR_GDB_RSP_H
#define QUORVEL_EMULATOR_GDB_RSP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim::gdb {

// The largest payload a packet may carry, as announced in qSupported (PacketSize=1000).
inline constexpr std::size_t kMaxPacketPayload = 0x1000;

struct RspEvent {
  enum class Kind : std::uint8_t {
    Packet,     // a packet with a good checksum; payload holds its data
    BadPacket,  // a packet whose checksum did not match (answer with '-')
    Ack,        // '+'
    Nack,       // '-': resend the last reply
    Interrupt,  // 0x03 outside a packet: the user pressed Ctrl-C
  };
  Kind kind = Kind::Packet;
  std::string payload;
};

// Turns the client's bytes into events. Bytes outside packets other than + - and 0x03 are
// ignored, as the protocol asks. A packet longer than kMaxPacketPayload is a BadPacket with an
// empty payload.
class RspDecoder {
 public:
  void feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>& out);

 private:
  enum class State : std::uint8_t { Idle, Payload, Escaped, Checksum1, Checksum2 };
  void end_packet(bool good, std::vector<RspEvent>& out);
  State state_ = State::Idle;
  std::string payload_;
  std::uint8_t sum_ = 0;
  std::uint8_t expected_ = 0;
  bool overlong_ = false;  // the payload passed kMaxPacketPayload: the rest is not kept
};

// "$payload#cs". The payload is sent as given: binary data must be escaped first.
std::string FramePacket(std::string_view payload);

// Escapes the bytes the framing reserves ($ # } *) as '}' followed by the byte XOR 0x20.
std::string EscapeBinary(std::string_view data);
// Undoes EscapeBinary; nullopt when the data ends inside an escape.
std::optional<std::string> UnescapeBinary(std::string_view data);

std::string HexEncode(std::span<const std::uint8_t> bytes);
std::string HexEncode(std::string_view text);
// Two hex digits per byte; nullopt on an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view hex);
// A hex number of at most 16 digits; nullopt when empty, too long or not hex.
std::optional<std::uint64_t> ParseHexNumber(std::string_view hex);

}  // namespace quorvel::sim::gdb

#endif
