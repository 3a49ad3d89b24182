// Pseudo-terminal and TCP ends of the emulated serial lines (see host_serial.h).
#include "endpoints/host_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvel::sim {

PtySerial::PtySerial() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw EndpointError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  }
  char name[128] = {};
  if (::ptsname_r(master_.get(), name, sizeof name) != 0) {
    throw EndpointError("cannot name the pseudo-terminal");
  }
  path_ = name;
  // Raw: bytes pass unchanged both ways (no echo, no CR/LF rewriting, no line buffering). The
  // slave side is opened once to set this and closed again: until it has been opened once the
  // master does not report that nobody is attached.
  Fd slave(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios tio{};
  if (!slave.valid() || ::tcgetattr(slave.get(), &tio) != 0) {
    throw EndpointError("cannot set up " + path_ + ": " + std::strerror(errno));
  }
  ::cfmakeraw(&tio);
  ::tcsetattr(slave.get(), TCSANOW, &tio);
  slave.reset();
  SetNonBlocking(master_.get());
}

PtySerial::~PtySerial() {
  if (!attached()) {
    return;
  }
  Fd slave(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.valid()) {
    return;
  }
  // The bytes reach the reader's queue a moment after the write: the queue must stay empty for
  // a few checks in a row before the terminal is closed (two seconds at most).
  constexpr int kStepMs = 10;
  constexpr int kMaxSteps = 200;
  constexpr int kQuietSteps = 5;
  int quiet = 0;
  for (int step = 0; step < kMaxSteps && quiet < kQuietSteps; ++step) {
    ::poll(nullptr, 0, kStepMs);
    int queued = 0;
    if (::ioctl(slave.get(), FIONREAD, &queued) != 0) {
      break;
    }
    quiet = queued == 0 ? quiet + 1 : 0;
  }
}

bool PtySerial::attached() {
  // With no slave side open the master reports a hang-up.
  pollfd p{master_.get(), POLLIN, 0};
  ::poll(&p, 1, 0);
  return (p.revents & POLLHUP) == 0;
}

std::size_t PtySerial::read(std::span<std::uint8_t> buffer) {
  if (!attached()) {
    return 0;
  }
  return ReadSome(master_.get(), buffer).count;
}

void PtySerial::write(std::span<const std::uint8_t> bytes) {
  if (!attached()) {
    return;
  }
  (void)WriteAll(master_.get(), bytes);
}

TcpSerial::TcpSerial(std::string name, const std::string& bind_address, std::uint16_t port,
                     std::ostream& log)
    : name_(std::move(name)), listener_(bind_address, port), log_(log) {}

TcpSerial::~TcpSerial() {
  if (!client_) {
    return;
  }
  // Half-close, then read until the client closes too (or a second passes): closing with unread
  // input would reset the connection and could discard what the client has not received yet.
  ::shutdown(client_->get(), SHUT_WR);
  std::array<std::uint8_t, 512> sink{};
  for (int step = 0; step < 100; ++step) {
    if (WaitReadable(client_->get(), 10) && ReadSome(client_->get(), sink).closed) {
      break;
    }
  }
}

std::string TcpSerial::where() const {
  return listener_.address() + ":" + std::to_string(listener_.port());
}

void TcpSerial::accept_pending() {
  std::string peer;
  while (auto fd = listener_.accept(&peer)) {
    if (client_) {
      const std::string refusal =
          name_ + " already has a client; one at a time. Try again when it has left.\r\n";
      (void)WriteAll(fd->get(), refusal);
      log_ << name_ << ": refused a second client from " << peer << " (one at a time)\n";
      continue;
    }
    SetNonBlocking(fd->get());
    client_ = std::move(*fd);
    log_ << name_ << ": client connected from " << peer << "\n";
  }
}

void TcpSerial::drop(const char* why) {
  log_ << name_ << ": client " << why << "\n";
  client_.reset();
}

bool TcpSerial::attached() {
  accept_pending();
  return client_.has_value();
}

std::size_t TcpSerial::read(std::span<std::uint8_t> buffer) {
  if (!attached()) {
    return 0;
  }
  const ReadResult r = ReadSome(client_->get(), buffer);
  if (r.closed) {
    drop("left");
    return 0;
  }
  return r.count;
}

void TcpSerial::write(std::span<const std::uint8_t> bytes) {
  if (!attached()) {
    return;
  }
  if (!WriteAll(client_->get(), bytes)) {
    drop("left");
  }
}

std::optional<HostSerialEndpoint> ParseHostSerial(std::string_view text) {
  if (text == "pty") {
    return HostSerialEndpoint{HostSerialEndpoint::Kind::Pty, "127.0.0.1", 0};
  }
  if (!text.starts_with("tcp:")) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(4);
  HostSerialEndpoint endpoint{HostSerialEndpoint::Kind::Tcp, "127.0.0.1", 0};
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    endpoint.bind_address = std::string(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || port > 65535 ||
      endpoint.bind_address.empty()) {
    throw EndpointError("'" + std::string(text) +
                        "' is not tcp:PORT or tcp:ADDRESS:PORT with a port of 0 to 65535");
  }
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

std::unique_ptr<HostSerial> OpenHostSerial(const HostSerialEndpoint& endpoint, unsigned uart,
                                           std::ostream& log) {
  const std::string name = "UART" + std::to_string(uart);
  std::unique_ptr<HostSerial> serial;
  if (endpoint.kind == HostSerialEndpoint::Kind::Pty) {
    serial = std::make_unique<PtySerial>();
  } else {
    serial = std::make_unique<TcpSerial>(name, endpoint.bind_address, endpoint.port, log);
  }
  log << name << ": " << serial->where() << "\n" << std::flush;
  return serial;
}

}  // namespace quorvel::sim
