// The host side of an emulated serial line: a pseudo-terminal (/dev/pts/N) or one TCP client on
// a loopback port. Both are non-blocking, so the emulator never waits for the host. Invariants:
// output with nobody attached is dropped, as on an unplugged line; output sent to an attached
// client reaches it even when the emulator ends right after; a TCP port serves one client at a
// time and tells a second one so before closing it.
#ifndef QUORVEL_EMULATOR_ENDPOINTS_HOST_SERIAL_H
#define QUORVEL_EMULATOR_ENDPOINTS_HOST_SERIAL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "endpoints/host_socket.h"

namespace quorvel::sim {

class HostSerial {
 public:
  virtual ~HostSerial() = default;
  // Where a user attaches: "/dev/pts/5" or "127.0.0.1:5000".
  virtual std::string where() const = 0;
  // Bytes the user sent since the last call (none when nobody is attached).
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
  // Bytes for the user; dropped when nobody is attached.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool attached() = 0;
};

// A pseudo-terminal in raw mode. The emulator keeps only the master side open, so that a client
// closing the terminal is seen as "nobody attached".
class PtySerial final : public HostSerial {
 public:
  PtySerial();
  // Waits (briefly, wall-clock) until an attached client has read what was sent: a terminal
  // closed with bytes still queued for its reader discards them.
  ~PtySerial() override;
  std::string where() const override { return path_; }
  std::size_t read(std::span<std::uint8_t> buffer) override;
  void write(std::span<const std::uint8_t> bytes) override;
  bool attached() override;

 private:
  Fd master_;
  std::string path_;
};

// One TCP client at a time on bind_address:port.
class TcpSerial final : public HostSerial {
 public:
  TcpSerial(std::string name, const std::string& bind_address, std::uint16_t port,
            std::ostream& log);
  // Closes gracefully: the client gets everything sent, then the end of the stream.
  ~TcpSerial() override;
  std::string where() const override;
  std::uint16_t port() const { return listener_.port(); }
  std::size_t read(std::span<std::uint8_t> buffer) override;
  void write(std::span<const std::uint8_t> bytes) override;
  bool attached() override;

 private:
  void accept_pending();
  void drop(const char* why);

  std::string name_;
  TcpListener listener_;
  std::ostream& log_;
  std::optional<Fd> client_;
};

// What --uartN asks for when it names a host endpoint.
struct HostSerialEndpoint {
  enum class Kind : std::uint8_t { Pty, Tcp };
  Kind kind = Kind::Pty;
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;
};

// "pty", "tcp:PORT" or "tcp:ADDRESS:PORT". nullopt when the text names no host endpoint (the
// caller may know other values); throws EndpointError when it starts like one but is malformed.
std::optional<HostSerialEndpoint> ParseHostSerial(std::string_view text);

// Opens the endpoint and says on `log` where to attach ("UART0: /dev/pts/N").
std::unique_ptr<HostSerial> OpenHostSerial(const HostSerialEndpoint& endpoint, unsigned uart,
                                           std::ostream& log);

}  // namespace quorvel::sim

#endif
