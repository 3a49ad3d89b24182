// The GDB stub's transport: a TCP listener (127.0.0.1 unless asked otherwise) that serves one
// debugger at a time over the remote serial protocol and runs the machine between its commands.
// Invariants: a second client is refused with a message on the log, never served silently; while
// no debugger is attached the machine runs freely and a new connection halts it; a debugger
// that detaches or disconnects leaves the machine running with no breakpoint left behind.
#ifndef QUORVEL_EMULATOR_GDB_GDB_SERVER_H
#define QUORVEL_EMULATOR_GDB_GDB_SERVER_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "endpoints/host_socket.h"
#include "seams/debug_target.h"

namespace quorvel::sim::gdb {

struct ServeResult {
  enum class How : std::uint8_t {
    Ended,   // the run reached its end condition (exit_code says with what status)
    Killed,  // the debugger killed the machine
    Fault,   // the core parked in a fault handler with no debugger attached
  };
  How how = How::Ended;
  int exit_code = 0;
  std::string message;
};

class GdbServer {
 public:
  // Binds at once, so that a busy port is reported before the machine starts.
  GdbServer(const std::string& bind_address, std::uint16_t port, std::ostream& log);
  std::uint16_t port() const { return listener_.port(); }

  // Runs `target` under debugger control until the run ends or a debugger kills it. With
  // `wait_for_debugger` no instruction runs before a debugger has attached. `stop_requested`,
  // when given, is asked at least every 200 ms while the stub waits on the network; true ends
  // the serve with exit status 130 (Ctrl-C on the emulator).
  ServeResult serve(DebugTarget& target, bool wait_for_debugger,
                    std::function<bool()> stop_requested = {});

 private:
  TcpListener listener_;
  std::ostream& log_;
};

}  // namespace quorvel::sim::gdb

#endif
