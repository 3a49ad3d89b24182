// The pty and TCP ends with real clients: bytes pass unchanged both ways, nothing is echoed,
// output with nobody attached is dropped without blocking, and a TCP port serves one client at a
// time, telling a second one so.
#include "endpoints/host_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace quorvel::sim {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads from `serial` until `count` bytes came or the host gave nothing for a while.
std::string ReadHost(HostSerial& serial, std::size_t count) {
  std::string out;
  for (int tries = 0; tries < 2000 && out.size() < count; ++tries) {
    std::uint8_t buffer[256];
    const std::size_t n = serial.read(buffer);
    out.append(reinterpret_cast<const char*>(buffer), n);
    if (n == 0) {
      ::usleep(1000);
    }
  }
  return out;
}

std::string ReadClient(int fd, std::size_t count) {
  std::string out;
  while (out.size() < count && WaitReadable(fd, 5000)) {
    std::uint8_t buffer[256];
    const ReadResult r = ReadSome(fd, buffer);
    if (r.closed) {
      break;
    }
    out.append(reinterpret_cast<const char*>(buffer), r.count);
  }
  return out;
}

TEST(HostSerialEndpointParse, AcceptsAndRejects) {
  struct Case {
    const char* text;
    const char* address;
    HostSerialEndpoint::Kind kind;
    std::uint16_t port;
    bool endpoint;
  };
  const Case good[] = {
      {"pty", "127.0.0.1", HostSerialEndpoint::Kind::Pty, 0, true},
      {"tcp:5000", "127.0.0.1", HostSerialEndpoint::Kind::Tcp, 5000, true},
      {"tcp:0", "127.0.0.1", HostSerialEndpoint::Kind::Tcp, 0, true},
      {"tcp:0.0.0.0:6000", "0.0.0.0", HostSerialEndpoint::Kind::Tcp, 6000, true},
      {"timeline", "", {}, 0, false},
      {"file:out.txt", "", {}, 0, false},
  };
  for (const auto& c : good) {
    const auto endpoint = ParseHostSerial(c.text);
    ASSERT_EQ(endpoint.has_value(), c.endpoint) << c.text;
    if (endpoint) {
      EXPECT_EQ(endpoint->kind, c.kind) << c.text;
      EXPECT_EQ(endpoint->bind_address, c.address) << c.text;
      EXPECT_EQ(endpoint->port, c.port) << c.text;
    }
  }
  for (const char* bad : {"tcp:", "tcp:abc", "tcp:70000", "tcp:12x", "tcp::80", "tcp:-1"}) {
    EXPECT_THROW(ParseHostSerial(bad), EndpointError) << bad;
  }
}

TEST(PtySerial, RawBothWaysAndDetachedDrops) {
  std::ostringstream log;
  auto serial = OpenHostSerial(HostSerialEndpoint{}, 0, log);
  ASSERT_TRUE(log.str().starts_with("UART0: /dev/pts/")) << log.str();
  EXPECT_FALSE(serial->attached());
  serial->write(Bytes("nobody hears this\r\n"));  // dropped, does not block
  EXPECT_EQ(serial->read(std::span<std::uint8_t>()), 0u);

  Fd client(::open(serial->where().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(serial->attached());
  // Guest output reaches the client byte for byte: CR LF stays CR LF.
  serial->write(Bytes("2600\r\n"));
  EXPECT_EQ(ReadClient(client.get(), 6), "2600\r\n");
  // The client's bytes arrive unchanged and are not echoed back to it.
  ASSERT_TRUE(WriteAll(client.get(), std::string_view("ab\r\x7f\n")));
  EXPECT_EQ(ReadHost(*serial, 5), "ab\r\x7f\n");
  EXPECT_FALSE(WaitReadable(client.get(), 50));
  client.reset();
  EXPECT_FALSE(serial->attached());
  serial->write(Bytes("after the client left\r\n"));
}

TEST(TcpSerial, OneClientAtATime) {
  std::ostringstream log;
  TcpSerial serial("UART1", "127.0.0.1", 0, log);
  EXPECT_FALSE(serial.attached());
  serial.write(Bytes("dropped"));

  Fd first = ConnectTcp("127.0.0.1", serial.port());
  for (int i = 0; i < 1000 && !serial.attached(); ++i) {
    ::usleep(1000);
  }
  ASSERT_TRUE(serial.attached());
  serial.write(Bytes("ADC ->\r\n"));
  EXPECT_EQ(ReadClient(first.get(), 8), "ADC ->\r\n");
  ASSERT_TRUE(WriteAll(first.get(), std::string_view("hello")));
  EXPECT_EQ(ReadHost(serial, 5), "hello");

  Fd second = ConnectTcp("127.0.0.1", serial.port());
  serial.attached();  // the serial takes note of the newcomer when polled
  const std::string refusal = ReadClient(second.get(), 1000);
  EXPECT_NE(refusal.find("UART1 already has a client"), std::string::npos) << refusal;
  EXPECT_NE(log.str().find("refused a second client"), std::string::npos) << log.str();

  first.reset();
  std::uint8_t buffer[16];
  for (int i = 0; i < 1000 && serial.attached(); ++i) {
    EXPECT_EQ(serial.read(buffer), 0u);  // a read notices that the client has left
    ::usleep(1000);
  }
  EXPECT_FALSE(serial.attached());
  Fd third = ConnectTcp("127.0.0.1", serial.port());
  for (int i = 0; i < 1000 && !serial.attached(); ++i) {
    ::usleep(1000);
  }
  ASSERT_TRUE(serial.attached());
  serial.write(Bytes("x"));
  EXPECT_EQ(ReadClient(third.get(), 1), "x");
}

}  // namespace
}  // namespace quorvel::sim
