// Host file descriptors and loopback TCP listeners: thin RAII over the POSIX calls, with errors
// turned into EndpointError messages that name the address or call that failed.
#include "endpoints/host_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::sim {

namespace {

// Call this straight after the failing call: errno is read here, and another library call in
// between may overwrite it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

sockaddr_in MakeAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton takes only dotted numeric addresses, so this one name is mapped by hand; no other
  // host name is looked up, and it throws below.
  const std::string host = address == "localhost" ? "127.0.0.1" : address;
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    throw EndpointError("not an IPv4 address: '" + address + "'");
  }
  return sa;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SetNonBlocking(int fd) {
  // The current flags are read first so that setting O_NONBLOCK leaves the others as they were.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throw EndpointError(ErrnoText("fcntl(O_NONBLOCK)"));
  }
}

ReadResult ReadSome(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      return {static_cast<std::size_t>(n), false};
    }
    // Zero means end of stream, but a zero-length read can return it too, so callers need a
    // non-empty buffer.
    if (n == 0) {
      return {0, true};
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {0, false};
    }
    // Other errors count as closed, so callers have a single case for a peer that is gone.
    return {0, true};
  }
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  // send() keeps a closed peer from raising SIGPIPE; a pty is not a socket and takes write().
  bool socket = true;
  std::size_t done = 0;
  // A call may take only part of the data: if 6 of 10 bytes go out, done becomes 6 and the next
  // turn offers the last 4.
  while (done < data.size()) {
    const ssize_t n = socket ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)
                             : ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && socket && errno == ENOTSOCK) {
      // The failed send() wrote nothing, so done stands and the same bytes go through write() on
      // the next turn.
      socket = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The poll result is not needed: after room appears or 100 ms pass, the next write shows the
      // outcome. Turns repeat without an overall limit while the descriptor stays full.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    // An interrupted wait starts again with the full timeout, so signals can lengthen it.
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // A hang-up or error also counts as readable; the ReadSome that follows reports it as closed.
    return r > 0;
  }
}

TcpListener::TcpListener(const std::string& bind_address, std::uint16_t port)
    : address_(bind_address) {
  const sockaddr_in sa = MakeAddress(bind_address, port);
  fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) {
    throw EndpointError(ErrnoText("socket"));
  }
  const int one = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    throw EndpointError(ErrnoText("cannot listen on " + bind_address + ":" + std::to_string(port)));
  }
  if (::listen(fd_.get(), 4) != 0) {
    throw EndpointError(ErrnoText("listen"));
  }
  SetNonBlocking(fd_.get());
  // With port 0 the system has chosen the port by now, so the real number is read back for port()
  // to report.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
}

std::optional<Fd> TcpListener::accept(std::string* peer) const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // On Linux the new socket does not inherit the listener's non-blocking mode; a caller that needs
  // it must set it.
  Fd client(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC));
  if (!client.valid()) {
    return std::nullopt;
  }
  // Turns off Nagle's algorithm, so that single serial bytes are not held back to be merged with
  // later ones.
  const int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (peer != nullptr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    *peer = std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
  }
  return client;
}

Fd ConnectTcp(const std::string& address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    throw EndpointError(ErrnoText("socket"));
  }
  // The socket is still in blocking mode, so this waits for the outcome; on a throw, fd closes it.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    throw EndpointError(ErrnoText("cannot connect to " + address + ":" + std::to_string(port)));
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace quorvel::sim
