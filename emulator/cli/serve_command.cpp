// `quorvel-sim serve` with the run options it takes (see serve_command.h). The options are the
// run's own registrations, trimmed to those serve takes; the rest are refused by name. The GDB
// stub runs on its own thread through BoardDebugger, which hands the board's run control to the
// view's session thread: the session runs the board only while the debugger lets it, and every
// use of the board from either thread holds one lock.
#include "cli/serve_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/interop_options.h"
#include "cli/pin_options.h"
#include "cli/reliability_options.h"
#include "cli/run_options.h"
#include "gdb/gdb_server.h"
#include "gdb/machine_debug_target.h"
#include "serve/core_machine.h"

namespace quorvel::sim {
namespace {

// The run options serve takes; every other one is refused.
constexpr std::array<std::string_view, 6> kTakenRunOptions = {"--ain", "--board",    "--uart0",
                                                              "--gdb", "--gdb-bind", "--halted"};
// Run options in whose place serve has its own: the page's input and the paces it offers.
constexpr std::array<std::string_view, 2> kServeOwnOptions = {"--ain3", "--pace"};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every option of a plain run, registered as the run registers them.
void AddAllRunOptions(CLI::App& app, CliOptions& run, InteropOptions& interop) {
  AddRunOptions(app, run);
  RegisterInteropOptions(app, interop);
  AddReliabilityOptions(app, run.reliability);
}

std::vector<std::string> RefusedRunOptions() {
  CLI::App app;
  CliOptions run;
  InteropOptions interop;
  AddAllRunOptions(app, run, interop);
  std::vector<std::string> refused;
  for (const CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr()) {
      continue;
    }
    for (const std::string& name : option->get_lnames()) {
      const std::string flag = "--" + name;
      if (!Among(kTakenRunOptions, flag) && !Among(kServeOwnOptions, flag)) {
        refused.push_back(flag);
      }
    }
  }
  return refused;
}

// The debugger's view of whichever board the page shows. The GDB stub calls it from its own
// thread; the session thread calls attach, detach and run with the board lock held. A resume
// lets the session run the board until a breakpoint, a halt request or a fault, and waits for
// that stop; otherwise the board is held and its virtual time stands still.
class BoardDebugger final : public DebugTarget {
 public:
  explicit BoardDebugger(std::shared_ptr<std::mutex> lock) : lock_(std::move(lock)) {}

  // --- the session thread, board lock held ---
  void attach(Board& board, const ElfImage& image) {
    MachineDebugTarget::RunEnd end{std::numeric_limits<double>::infinity(),
                                   [this, &board, &image](StopReason reason) {
                                     last_ = reason;
                                     return DescribeBoardStop(board, image, reason);
                                   }};
    target_ = std::make_unique<MachineDebugTarget>(board.machine(), DebugDevices(board), end);
    for (const std::uint32_t address : breakpoints_) {
      target_->add_breakpoint(address);  // a reset of the page keeps the debugger's breakpoints
    }
    ended_.reset();
    leaving_stop_ = false;
    changed_.notify_all();
  }
  void detach() { target_.reset(); }
  // Why the board does not run, for the page.
  std::string why_held() const {
    if (running_ || ended_) {
      return {};
    }
    return resumed_ ? "halted by the debugger" : "waiting for a debugger (--halted)";
  }

  // Runs the board up to `limit` while the debugger lets it; nullopt while it is held.
  std::optional<StopReason> run(Cycles limit) {
    if (!running_ || !target_) {
      return std::nullopt;
    }
    last_ = StopReason::TimeLimit;
    const std::optional<StopInfo> stop = target_->run_until(limit, leaving_stop_);
    leaving_stop_ = false;
    if (!stop) {
      return StopReason::TimeLimit;
    }
    report(*stop);
    if (stop->reason == HaltReason::Fault || stop->reason == HaltReason::Ended) {
      ended_ = *stop;
      return last_;  // the view shows the fault too
    }
    return std::nullopt;
  }

  // --- any thread ---
  void shutdown() {
    const std::lock_guard held(*lock_);
    shutdown_ = true;
    changed_.notify_all();
  }

  // --- DebugTarget, on the stub's thread ---
  std::uint32_t read_register(CoreRegister reg) override {
    const std::lock_guard held(*lock_);
    return target_ ? target_->read_register(reg) : 0;
  }
  bool write_register(CoreRegister reg, std::uint32_t value) override {
    const std::lock_guard held(*lock_);
    return target_ && target_->write_register(reg, value);
  }
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
    const std::lock_guard held(*lock_);
    return target_ && target_->read_memory(address, out);
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override {
    const std::lock_guard held(*lock_);
    return target_ && target_->write_memory(address, data);
  }
  bool add_breakpoint(std::uint32_t address) override {
    const std::lock_guard held(*lock_);
    if (!target_ || !target_->add_breakpoint(address)) {
      return false;
    }
    breakpoints_.insert(address & ~1u);
    return true;
  }
  bool remove_breakpoint(std::uint32_t address) override {
    const std::lock_guard held(*lock_);
    breakpoints_.erase(address & ~1u);
    return target_ && target_->remove_breakpoint(address);
  }
  StopInfo step() override {
    const std::lock_guard held(*lock_);
    if (!target_) {
      return {HaltReason::Halted, 0, {}};
    }
    StopInfo stop = target_->step();
    if (stop.reason == HaltReason::Fault || stop.reason == HaltReason::Ended) {
      ended_ = stop;
    }
    return stop;
  }
  StopInfo resume() override {
    // A parked board runs no more: like a core spinning in its fault handler, a resume waits
    // for a halt request (or a new board from the page, which then runs).
    std::unique_lock held(*lock_);
    if (std::exchange(halt_pending_, false)) {
      return {HaltReason::Halted, 0, {}};
    }
    stop_.reset();
    running_ = true;
    resumed_ = true;
    leaving_stop_ = true;
    changed_.wait(held, [this] { return stop_.has_value() || shutdown_; });
    running_ = false;
    if (!stop_) {
      return {HaltReason::Ended, 130, "interrupted"};
    }
    return *std::exchange(stop_, std::nullopt);
  }
  void request_halt() override {
    // Honoured at once: the session thread is between two slices whenever the lock is free.
    const std::lock_guard held(*lock_);
    if (running_) {
      report({HaltReason::Halted, 0, {}});
    } else {
      halt_pending_ = true;
    }
  }

 private:
  void report(const StopInfo& stop) {
    running_ = false;
    stop_ = stop;
    changed_.notify_all();
  }

  std::shared_ptr<std::mutex> lock_;
  std::condition_variable changed_;  // a stop, a new board, or shutdown
  std::unique_ptr<MachineDebugTarget> target_;
  std::set<std::uint32_t> breakpoints_;
  bool running_ = false;  // a resume waits for the board to stop
  bool resumed_ = false;  // the board has run under the stub once
  bool leaving_stop_ = false;
  bool halt_pending_ = false;
  bool shutdown_ = false;
  std::optional<StopInfo> stop_;   // for the waiting resume
  std::optional<StopInfo> ended_;  // the board parked or failed: it runs no more
  StopReason last_ = StopReason::TimeLimit;
};

// What the command line adds to serve, from parsing to shutdown.
struct ServeRunState {
  CliOptions run;
  InteropOptions interop;
  std::vector<AinOption> ain;
  std::unique_ptr<HostSerial> uart0;
  bool uart0_attached = false;  // a client came once: the board no longer waits for one
  std::unique_ptr<BoardSerialLink> uart0_link;  // of the board the page shows
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::unique_ptr<gdb::GdbServer> gdb;
  std::unique_ptr<BoardDebugger> debugger;
  std::thread gdb_thread;
  std::atomic<bool> stopping = false;
};

void TrimToServeOptions(CLI::App& app, ServeRunState& state) {
  state.run.uart0.clear();  // the page is the console: no console mode unless asked for
  AddAllRunOptions(app, state.run, state.interop);
  std::vector<CLI::Option*> others;
  for (CLI::Option* option : app.get_options()) {
    const auto& names = option->get_lnames();
    if (option != app.get_help_ptr() &&
        (names.empty() || !Among(kTakenRunOptions, "--" + names.front()))) {
      others.push_back(option);
    }
  }
  for (CLI::Option* option : others) {
    app.remove_option(option);
  }
  app.get_option("--uart0")->description(
      "UART0 also on a host endpoint: pty, tcp:PORT or tcp:ADDRESS:PORT (bytes from it and "
      "from the page both reach the firmware)");
  app.get_option("--ain")->description(
      "waveform on another input AIN0-AIN11 (AIN3 is the page's, --ain3), N=WAVEFORM "
      "(repeatable)");
}

// Checks what was given; a UsageError or EndpointError names the option.
serve::CoreSetup CheckAndPlan(ServeRunState& state) {
  serve::CoreSetup setup;
  setup.kind = ParseBoardOption(state.run.board);
  for (const std::string& item : state.run.ain) {
    AinOption ain = ParseAinOption(item);
    if (ain.ain == 3) {
      throw UsageError("--ain: AIN3 is the page's input: give it with --ain3");
    }
    state.ain.push_back(std::move(ain));
  }
  if (auto error = HaltedWithoutGdb(state.interop)) {
    throw UsageError(*error);
  }
  if (!state.run.uart0.empty()) {
    try {
      ParseUartEndpoint(0, state.run.uart0);  // pty or tcp only: the page is the console
    } catch (const EndpointError& e) {
      const std::string what = e.what();
      throw UsageError(what.starts_with("--uart0") ? what : "--uart0: " + what);
    }
  }
  ServeRunState* s = &state;
  setup.attach = [s](Board& board, const ElfImage& image) {
    for (const AinOption& ain : s->ain) {
      ApplyAinOption(ain, board);
    }
    if (s->uart0) {
      s->uart0_link = std::make_unique<BoardSerialLink>(board, 0, *s->uart0);
    }
    if (s->debugger) {
      s->debugger->attach(board, image);
    }
  };
  setup.detach = [s](Board&) {
    if (s->debugger) {
      s->debugger->detach();
    }
    s->uart0_link.reset();
  };
  if (!state.run.uart0.empty() || state.interop.gdb_port) {
    setup.board_lock = state.lock;
    setup.run = [s](Board& board, Cycles limit) -> std::optional<StopReason> {
      // As in a run: nothing the firmware prints is lost to a line nobody listens to yet.
      if (s->uart0 && !s->uart0_attached) {
        if (!s->uart0->attached()) {
          return std::nullopt;
        }
        s->uart0_attached = true;
      }
      return s->debugger ? s->debugger->run(limit) : board.machine().run_until(limit);
    };
    setup.held = [s]() -> std::string {
      if (s->uart0 && !s->uart0_attached) {
        return "waiting for a client on UART0 (" + s->uart0->where() + ")";
      }
      return s->debugger ? s->debugger->why_held() : std::string();
    };
  }
  return setup;
}

// Opens the host endpoint and binds the stub's port, before the page's board first runs.
bool OpenEndpoints(ServeRunState& state, std::string& error) {
  try {
    if (!state.run.uart0.empty()) {
      state.uart0 = OpenHostSerial(ParseUartEndpoint(0, state.run.uart0), 0, std::cerr);
      std::cerr << "UART0: waiting for a client on " << state.uart0->where() << "\n" << std::flush;
    }
    if (state.interop.gdb_port) {
      state.gdb = std::make_unique<gdb::GdbServer>(state.interop.gdb_bind, *state.interop.gdb_port,
                                                   std::cerr);
      state.debugger = std::make_unique<BoardDebugger>(state.lock);
    }
  } catch (const std::runtime_error& e) {
    error = e.what();
    return false;
  }
  return true;
}

// The stub's thread: serves debuggers until Ctrl-C; a debugger's kill ends serve, as it ends a
// run. A fault with no debugger attached ends one serve: the stub serves on, and a debugger
// that attaches then finds the core parked in its handler.
void ServeDebuggers(ServeRunState& state) {
  bool wait_for_debugger = state.interop.halted;
  while (!state.stopping) {
    const gdb::ServeResult result = state.gdb->serve(*state.debugger, wait_for_debugger,
                                                     [&state] { return state.stopping.load(); });
    wait_for_debugger = false;
    if (state.stopping) {
      return;
    }
    if (result.how == gdb::ServeResult::How::Killed) {
      std::cerr << "quorvel-sim serve: the debugger ended the run\n";
      ::kill(::getpid(), SIGTERM);
      return;
    }
  }
}

}  // namespace

int ServeCommand(int argc, char** argv) {
  auto state = std::make_shared<ServeRunState>();
  serve::ServeBackend backend = serve::CoreBackend();
  backend.refused_options = RefusedRunOptions();
  backend.add_options = [state](CLI::App& app) { TrimToServeOptions(app, *state); };
  backend.load = [state](const std::string& image, std::string& error) -> serve::MachineFactory {
    try {
      return serve::CoreBackend(CheckAndPlan(*state)).load(image, error);
    } catch (const std::runtime_error& e) {  // UsageError, EndpointError
      error = e.what();
      return {};
    }
  };
  backend.open = [state](std::string& error) { return OpenEndpoints(*state, error); };
  backend.started = [state] {
    if (state->gdb) {
      state->gdb_thread = std::thread([state] { ServeDebuggers(*state); });
    }
  };
  backend.stopping = [state] {
    state->stopping = true;
    if (state->debugger) {
      state->debugger->shutdown();
    }
    if (state->gdb_thread.joinable()) {
      state->gdb_thread.join();
    }
  };
  return serve::ServeMain(argc, argv, backend);
}

}  // namespace quorvel::sim
