// Host file descriptors and loopback TCP listeners for the emulator's interop endpoints (GDB
// stub, UART over TCP). A Fd closes what it owns exactly once; a listener binds the address it is
// given (127.0.0.1 unless the user asks otherwise) and never serves more than the caller accepts.
#ifndef QUORVEL_EMULATOR_ENDPOINTS_HOST_SOCKET_H
#define QUORVEL_EMULATOR_ENDPOINTS_HOST_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel::sim {

// A failure to set up a host endpoint (bind, open a pty): the message names what failed.
class EndpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

void SetNonBlocking(int fd);

// Result of one non-blocking read: bytes, "nothing yet", or the peer closed / the read failed.
struct ReadResult {
  std::size_t count = 0;
  bool closed = false;
};
ReadResult ReadSome(int fd, std::span<std::uint8_t> buffer);

// Writes all of `data`, waiting for the descriptor when it is full. False if the peer is gone.
bool WriteAll(int fd, std::span<const std::uint8_t> data);
bool WriteAll(int fd, std::string_view text);

// Waits up to `timeout_ms` (-1: for ever) until `fd` is readable; true when it is.
bool WaitReadable(int fd, int timeout_ms);

// A listening TCP socket on `bind_address`:`port` (port 0: the system picks one).
class TcpListener {
 public:
  TcpListener(const std::string& bind_address, std::uint16_t port);
  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Accepts one pending connection (non-blocking); nullopt when none is waiting. `peer` gets
  // "address:port" of the client.
  std::optional<Fd> accept(std::string* peer = nullptr) const;

 private:
  Fd fd_;
  std::string address_;
  std::uint16_t port_ = 0;
};

// Connects to a loopback TCP port (for tests and tools).
Fd ConnectTcp(const std::string& address, std::uint16_t port);

}  // namespace quorvel::sim

#endif
