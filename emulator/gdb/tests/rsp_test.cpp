// The packet layer: framing, checksums, escapes and the decoder's handling of acks, Ctrl-C,
// corrupt and interrupted packets, whatever the chunking of the byte stream.
#include "gdb/rsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::sim::gdb {
namespace {

using Kind = RspEvent::Kind;

// Cuts the bytes into pieces of at most `chunk` and feeds them to one decoder, so a frame split
// across pieces decodes only if state survives between feeds. `chunk` must not be zero, or the
// loop never advances.
std::vector<RspEvent> Decode(std::string_view bytes, std::size_t chunk) {
  RspDecoder decoder;
  std::vector<RspEvent> events;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    const std::string_view part = bytes.substr(i, chunk);
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()),
                 events);
  }
  return events;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  // Order matters. A packet with a bad checksum still carries its payload, while an oversized one
  // carries an empty string.
  std::vector<std::pair<Kind, std::string>> expected;
};

TEST(RspDecoder, SplitsStreamIntoEvents) {
  // 'g' is 0x67, so "#67" matches and "#68" is off by one. In the escape case the payload keeps
  // its raw "}\x03", and the checksum covers those escaped bytes: they sum to 0x19f, sent as 9f.
  const std::vector<DecodeCase> cases = {
      {"good packet", "$g#67", {{Kind::Packet, "g"}}},
      {"ack nack interrupt", "+-\x03", {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
      {"bad checksum", "$g#68", {{Kind::BadPacket, "g"}}},
      {"non-hex checksum", "$g#z7", {{Kind::BadPacket, "g"}}},
      {"upper-case checksum", "$qC#B4", {{Kind::Packet, "qC"}}},
      {"escaped hash stays in payload", "$X0,1:}\x03#9f", {{Kind::Packet, "X0,1:}\x03"}}},
      {"restart mid-packet", "$m0,4$g#67", {{Kind::Packet, "g"}}},
      {"noise between packets ignored", "xx$g#67yy+", {{Kind::Packet, "g"}, {Kind::Ack, ""}}},
      {"interrupt inside a packet is data", "$\x03#03", {{Kind::Packet, "\x03"}}},
      {"a packet of the announced size",
       FramePacket(std::string(kMaxPacketPayload, 'a')),
       {{Kind::Packet, std::string(kMaxPacketPayload, 'a')}}},
      {"one byte more is refused, kept no further",
       FramePacket(std::string(kMaxPacketPayload + 1, 'a')) + "$g#67",
       {{Kind::BadPacket, ""}, {Kind::Packet, "g"}}},
  };
  for (const auto& c : cases) {
    // One byte at a time, pieces that straddle field boundaries, and the whole stream at once must
    // all give the same events.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
      const auto events = Decode(c.bytes, chunk);
      // Stops here on a mismatch, since the loop below indexes `expected` by the event count.
      ASSERT_EQ(events.size(), c.expected.size()) << c.name << " chunk " << chunk;
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, c.expected[i].first) << c.name << " event " << i;
        EXPECT_EQ(events[i].payload, c.expected[i].second) << c.name << " event " << i;
      }
    }
  }
}

TEST(RspFraming, ChecksumIsSumModulo256) {
  // 0x4f + 0x4b = 0x9a.
  EXPECT_EQ(FramePacket("OK"), "$OK#9a");
  EXPECT_EQ(FramePacket(""), "$#00");
  EXPECT_EQ(FramePacket("S05"), "$S05#b8");
  // A frame decodes back to its payload.
  const auto events = Decode(FramePacket("m20000000,4"), 64);
  // This payload's bytes sum to 0x24f, so its checksum does wrap, to 4f.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Packet);
  EXPECT_EQ(events[0].payload, "m20000000,4");
}

TEST(RspBinary, EscapeRoundTripsEveryByte) {
  std::string all;
  // An int counter, as an 8-bit one could never reach 256.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  const std::string escaped = EscapeBinary(all);
  EXPECT_EQ(escaped.find('$'), std::string::npos);
  EXPECT_EQ(escaped.find('#'), std::string::npos);
  EXPECT_EQ(escaped.find('*'), std::string::npos);
  // '$', '#', '*' and the escape character '}' each grow to two bytes: 256 becomes 260.
  EXPECT_EQ(escaped.size(), all.size() + 4);
  EXPECT_EQ(UnescapeBinary(escaped), all);
  // A trailing '}' has no byte left to escape.
  EXPECT_EQ(UnescapeBinary("ab}"), std::nullopt);
}

TEST(RspHex, DecodesAndRejects) {
  EXPECT_EQ(HexEncode(std::string_view("\x01\xab", 2)), "01ab");
  EXPECT_EQ(HexDecode("01aB"), (std::vector<std::uint8_t>{0x01, 0xab}));
  // An odd digit count leaves half a byte.
  EXPECT_EQ(HexDecode("abc"), std::nullopt);
  EXPECT_EQ(HexDecode("zz"), std::nullopt);
  EXPECT_EQ(ParseHexNumber("20000000"), 0x20000000u);
  EXPECT_EQ(ParseHexNumber(""), std::nullopt);
  // Seventeen digits, one more than 64 bits can hold.
  EXPECT_EQ(ParseHexNumber("12345678901234567"), std::nullopt);
  EXPECT_EQ(ParseHexNumber("1g"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::sim::gdb
