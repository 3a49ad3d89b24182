// The interop options of quorvel-sim and their wiring onto a board: the GDB stub (--gdb,
// --gdb-bind, --halted), UART endpoints on a pty or TCP (--uart0 pty|tcp:PORT, --uart1, --uart2),
// the VCD trace (--vcd, --vcd-pins, --vcd-sample), scenario files (--scenario) and the run chart
// (--plot). The command line calls RegisterInteropOptions, Interop::Create after building the
// board and setting its own hooks, Interop::run instead of running the machine, and
// Interop::finish with the stop and its exit code.
// Invariants: every listener binds 127.0.0.1 unless --gdb-bind or tcp:ADDRESS:PORT says
// otherwise; a malformed option or scenario is reported before the first instruction runs.
#ifndef QUORVEL_EMULATOR_CLI_INTEROP_OPTIONS_H
#define QUORVEL_EMULATOR_CLI_INTEROP_OPTIONS_H

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "cli/run_pacer.h"
#include "core/machine.h"
#include "endpoints/host_serial.h"
#include "seams/debug_target.h"

namespace quorvel::sim {

struct InteropOptions {
  std::optional<std::uint16_t> gdb_port;
  std::string gdb_bind = "127.0.0.1";
  bool halted = false;
  std::array<std::string, 3> uart;  // "pty", "tcp:PORT", "tcp:ADDRESS:PORT" or empty
  std::string vcd;
  std::string vcd_pins = "PA4";
  std::string vcd_sample = "100us";
  std::string scenario;
  std::string plot;
  const CLI::App* app = nullptr;
};

void RegisterInteropOptions(CLI::App& app, InteropOptions& options);

// --uart0 is shared with the console output modes: a pty or TCP endpoint is taken from it here,
// and the console falls back to its default (the timeline on stdout).
std::string TakeUart0Endpoint(const std::string& uart0, InteropOptions& options);

// "--halted needs --gdb PORT" when --halted comes without the stub, else nullopt.
std::optional<std::string> HaltedWithoutGdb(const InteropOptions& options);

// The endpoint a --uartN value names: "pty", "tcp:PORT" or "tcp:ADDRESS:PORT". Throws
// EndpointError with one line naming the option and every accepted form.
HostSerialEndpoint ParseUartEndpoint(unsigned uart, const std::string& text);

// The device models the debugger reads and writes registers of.
std::vector<MmioDevice*> DebugDevices(Board& board);

// What the debugger is told when the board stopped for `reason` on its own: a parked or locked
// core is a fault with the run's report, an emulator error ends with status 4.
StopInfo DescribeBoardStop(Board& board, const ElfImage& image, StopReason reason);

// UART `uart` of `board` joined to a host endpoint that may outlive the board (the board view
// keeps its endpoint across resets): transmitted bytes go to the host, its bytes are paced into
// the receiver at the rate the firmware programmed. Chains onto the board's UART byte observer;
// destroy it just before the board.
class BoardSerialLink {
 public:
  BoardSerialLink(Board& board, unsigned uart, HostSerial& host);
  ~BoardSerialLink();
  BoardSerialLink(const BoardSerialLink&) = delete;
  BoardSerialLink& operator=(const BoardSerialLink&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class Interop {
 public:
  // nullptr after printing a one-line error on `err` (a usage error: exit status 2).
  static std::unique_ptr<Interop> Create(Board& board, const ElfImage& image,
                                         const InteropOptions& options, std::ostream& err);
  virtual ~Interop() = default;

  // Runs the machine from reset for `duration` virtual seconds (infinity: until Ctrl-C; with a
  // scenario and no --duration, until its verdict), under the debugger when one was asked
  // for, paced by `pacer`. nullopt when Ctrl-C ended the run.
  virtual std::optional<StopReason> run(double duration, RunPacer& pacer) = 0;
  // True when a host endpoint (pty, TCP) or the GDB stub was asked for.
  static bool HasEndpoint(const InteropOptions& options);
  // Closes the trace, draws the chart, and gives the exit status: the scenario's verdict when
  // there is one (0 pass, 1 fail), else `exit_code` as the run gave it.
  virtual int finish(StopReason stop, int exit_code) = 0;
};

}  // namespace quorvel::sim

#endif
