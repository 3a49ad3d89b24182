// The command level of the GDB remote serial protocol for one Cortex-M4F: answers each packet of
// one debugger from a DebugTarget (registers, memory, breakpoints, step, continue, detach, kill)
// and describes the core with a target description (m-profile, vfp, m-system and the special
// registers). Invariants: every planted breakpoint is removed again when the session ends; a
// continue or step always ends in exactly one stop reply.
#ifndef QUORVEL_EMULATOR_GDB_GDB_SESSION_H
#define QUORVEL_EMULATOR_GDB_GDB_SESSION_H

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "seams/debug_target.h"

namespace quorvel::sim::gdb {

// What the transport does around a continue: watch the client for Ctrl-C while the core runs.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  virtual void before_resume() = 0;
  virtual void after_resume() = 0;
};

enum class SessionEnd : std::uint8_t {
  None,      // the session goes on
  Detached,  // 'D': the machine runs on without a debugger
  Killed,    // 'k': the emulator is to stop
  Ended,     // the run reached its end condition and the debugger was told (W packet)
};

// Replies to send, in order (a continue may send console output before its stop reply).
struct SessionReply {
  std::vector<std::string> packets;
  SessionEnd end = SessionEnd::None;
  // For Ended: the exit status of the run and what ended it.
  int exit_code = 0;
  std::string message;
};

// The target description sent through qXfer:features:read:target.xml.
std::string_view TargetDescriptionXml();

class GdbSession {
 public:
  GdbSession(DebugTarget& target, RunHooks* hooks);
  GdbSession(const GdbSession&) = delete;
  GdbSession& operator=(const GdbSession&) = delete;
  ~GdbSession();

  // Handles one packet payload (escapes not yet undone) and says what to send back.
  SessionReply handle(std::string_view packet);

  // True once QStartNoAckMode was accepted: the transport stops sending and expecting '+'.
  bool no_ack() const { return no_ack_; }

  // Removes every breakpoint the debugger planted (on detach, kill or a lost connection).
  void clear_breakpoints();

 private:
  std::string read_registers();
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args);
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  std::string query(std::string_view packet);
  // Sets the PC from a non-empty hex address (an error reply if it is bad), then runs.
  SessionReply resume_at(std::string_view address_hex, bool step);
  SessionReply run(bool step);
  SessionReply stop_reply(const StopInfo& stop);
  std::string last_stop_packet() const;

  DebugTarget& target_;
  RunHooks* hooks_;
  std::set<std::uint32_t> breakpoints_;
  bool no_ack_ = false;
  int last_signal_ = 5;  // the core starts halted, as if by a trap
};

}  // namespace quorvel::sim::gdb

#endif
