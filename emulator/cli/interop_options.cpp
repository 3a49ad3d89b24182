// Wiring of the interop options onto the board (see interop_options.h). The board's event log keeps
// its own observers; this adds one more in front of nothing, by chaining its callbacks.
#include "cli/interop_options.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "board/run_report.h"
#include "cli/run_options.h"
#include "endpoints/host_serial.h"
#include "endpoints/paced_receiver.h"
#include "endpoints/uart_bridge.h"
#include "gdb/gdb_server.h"
#include "gdb/machine_debug_target.h"
#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"
#include "trace/board_tracer.h"
#include "trace/run_plot.h"

namespace quorvel::sim {

namespace {

// The receive side of a UART model, as the pacing sees it: one frame at the rate the firmware
// programmed, in 1/64 system-clock cycles (the model follows UARTCC).
class ModelRxPort final : public UartRxPort {
 public:
  explicit ModelRxPort(UartModel& model) : model_(model) {}
  void receive(std::uint8_t byte) override { model_.receive(byte); }
  std::uint64_t frame_clocks_x64() const override { return model_.frame_clocks_x64(); }
  void line_busy(bool busy) override { model_.set_receive_line_busy(busy); }

 private:
  UartModel& model_;
};

// Lends a host endpoint to one board's bridge: the endpoint stays when the board goes.
class BorrowedSerial final : public HostSerial {
 public:
  explicit BorrowedSerial(HostSerial& host) : host_(host) {}
  std::string where() const override { return host_.where(); }
  std::size_t read(std::span<std::uint8_t> buffer) override { return host_.read(buffer); }
  void write(std::span<const std::uint8_t> bytes) override { host_.write(bytes); }
  bool attached() override { return host_.attached(); }

 private:
  HostSerial& host_;
};

// Gives a running scenario its hold on the board: analog inputs, UART bytes, pin levels and the
// stop. It keeps references to the board and to the session's receiver array, so both must outlive
// it, and the array must be filled before the first send_uart.
class BoardForScenario final : public ScenarioBoard {
 public:
  BoardForScenario(Board& board, std::array<std::unique_ptr<PacedReceiver>, 3>& receivers)
      : board_(board), receivers_(receivers) {}
  void set_input(unsigned ain, std::unique_ptr<Waveform> waveform) override {
    board_.analog().set(ain,
                        LimitToPin(std::move(waveform), "scenario: ain" + std::to_string(ain)));
  }
  void send_uart(unsigned uart, std::string_view bytes) override {
    // at() throws std::out_of_range for a UART above 2. A bridge to a host endpoint feeds this
    // same receiver, so scenario bytes and host bytes for one UART share one paced line.
    receivers_.at(uart)->send(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void drive_pin(PinName pin, std::optional<bool> level, double seconds) override {
    board_.pin_inputs().schedule(pin.port, pin.pin, level, seconds);
  }
  // Asks for the stop and no more: the verdict stays in the runner, where describe() and finish()
  // read it.
  void finish() override { board_.machine().request_stop(); }

 private:
  Board& board_;
  std::array<std::unique_ptr<PacedReceiver>, 3>& receivers_;
};

// Tells a --duration typed by the user from its default by counting its occurrences on the command
// line. Without an app, or with an app that has no such option, the answer is false, and run()
// then takes the scenario's deadline.
bool DurationGiven(const CLI::App* app) {
  if (app == nullptr) {
    return false;
  }
  try {
    return app->get_option("--duration")->count() > 0;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

// Joins one board to the endpoints, trace, chart, scenario and debugger that the options ask for.
// The order is open(), run(), finish(): open() creates the parts and hooks them onto the board's
// observers, run() drives the machine, and finish() writes what was gathered. A part that was not
// asked for stays null, so each use tests its pointer first. The options are copied, but the board
// and the image are borrowed and must outlive the session.
class InteropSession final : public Interop {
 public:
  InteropSession(Board& board, const ElfImage& image, const InteropOptions& options)
      : board_(board), image_(image), options_(options) {}

  // Everything that can fail on the user's input happens here, before the first instruction.
  void open(std::ostream& err) {
    Scheduler& clock = board_.machine().clock();
    // All three receivers are made even when no UART has an endpoint, because a scenario may send
    // to any of them. They come first since the scenario board and the bridges below refer to
    // them.
    for (unsigned i = 0; i < 3; ++i) {
      ports_[i] = std::make_unique<ModelRxPort>(board_.uart(i));
      receivers_[i] = std::make_unique<PacedReceiver>(clock, *ports_[i]);
    }
    if (!options_.scenario.empty()) {
      Scenario scenario = LoadScenario(options_.scenario, board_.description());
      // The deadline must be read here, before the scenario is moved into the runner.
      deadline_ = ScenarioDeadline(scenario);
      scenario_board_ = std::make_unique<BoardForScenario>(board_, receivers_);
      runner_ =
          std::make_unique<ScenarioRunner>(std::move(scenario), clock, *scenario_board_, std::cout);
    }
    for (unsigned i = 0; i < 3; ++i) {
      if (options_.uart[i].empty()) {
        continue;
      }
      bridges_[i] = std::make_unique<UartBridge>(
          clock, *receivers_[i], OpenHostSerial(ParseUartEndpoint(i, options_.uart[i]), i, err));
    }
    if (!options_.vcd.empty()) {
      TraceOptions trace;
      // Drops whatever pins TraceOptions starts with, so the trace holds just those named by
      // --vcd-pins. An empty value gives a trace without pins.
      trace.pins.clear();
      std::string_view pins = options_.vcd_pins;
      // Cuts one name off the front per turn. With "PA4,PF1" the first turn takes "PA4" and leaves
      // "PF1"; the second finds no comma, takes all of it and leaves an empty view, which ends the
      // loop. A trailing comma also leaves an empty view and is accepted.
      while (!pins.empty()) {
        const auto comma = pins.find(',');
        const std::string_view name = pins.substr(0, comma);
        const auto pin = ParsePinName(name);
        if (!pin) {
          throw ScenarioError("--vcd-pins: '" + std::string(name) + "' is not a pin like PA4");
        }
        trace.pins.push_back(*pin);
        pins = comma == std::string_view::npos ? std::string_view() : pins.substr(comma + 1);
      }
      trace.uarts = {0, 1, 2};
      trace.analog_interval_seconds = ParseScenarioDuration(options_.vcd_sample);
      if (trace.analog_interval_seconds <= 0) {
        throw ScenarioError("--vcd-sample must be above 0");
      }
      // Opening truncates an existing file, so it comes after the pins and the sampling step have
      // been checked: a typing error there leaves an earlier trace untouched.
      vcd_file_ = std::make_unique<std::ofstream>(options_.vcd, std::ios::binary);
      if (!*vcd_file_) {
        throw ScenarioError("--vcd: cannot write " + options_.vcd);
      }
      tracer_ = std::make_unique<BoardTracer>(
          *vcd_file_, clock, board_.analog(), trace, [this](unsigned uart) {
            // Seconds per UART frame, worked out at each call because the firmware can change both
            // the baud rate and the clock. A frame of 88,889 units is 88,889 / 64 = 1,388.9
            // cycles, about 86.8 us at 16 MHz. A clock of 0 Hz gives 0 instead of a division by
            // zero.
            const double hz = board_.sysctl().system_clock_hz();
            return hz > 0 ? static_cast<double>(board_.uart(uart).frame_clocks_x64()) / 64.0 / hz
                          : 0.0;
          });
    }
    if (!options_.plot.empty()) {
      plot_ = std::make_unique<RunPlot>(clock, board_.analog());
    }
    // Tests whether a port was given, not its value, so port 0 also starts the server.
    if (options_.gdb_port) {
      gdb_ = std::make_unique<gdb::GdbServer>(options_.gdb_bind, *options_.gdb_port, err);
    }
    // Comes last, so that an exception from any step above leaves no callback on the board
    // pointing to a session that Create is about to destroy.
    chain_observers();
  }

  std::optional<StopReason> run(double duration, RunPacer& pacer) override {
    // Nothing the guest sends may be lost to a line nobody listens to yet: the run waits for a
    // client on every host endpoint (wall-clock waiting only; virtual time has not started).
    for (unsigned i = 0; i < bridges_.size(); ++i) {
      if (bridges_[i] && !bridges_[i]->host().attached()) {
        std::cerr << "UART" << i << ": waiting for a client on " << bridges_[i]->host().where()
                  << "\n"
                  << std::flush;
        auto& host = bridges_[i]->host();
        // A false result means the wait was broken off. It is returned as nullopt, which the
        // caller treats as Ctrl-C, and the machine has not run an instruction.
        if (!RunPacer::wait_until([&host] { return host.attached(); })) {
          return std::nullopt;
        }
      }
    }
    if (runner_) {
      // A duration the user typed wins, even if it is shorter than the scenario. Otherwise a
      // deadline of 5 s gives a run of 6 s, and the extra second lets the last step reach its
      // limit before the time runs out.
      if (!DurationGiven(options_.app)) {
        duration = deadline_ + 1.0;  // every step has its own limit: the verdict comes first
      }
      runner_->start();
    }
    if (!gdb_) {
      return pacer.run(board_.machine(), duration);
    }
    // Under the debugger the stop reason comes back through describe(), which stores it here by
    // reference. It stays TimeLimit if the machine never reports a stop of its own.
    StopReason last = StopReason::TimeLimit;
    MachineDebugTarget target(
        board_.machine(), DebugDevices(board_),
        {duration, [&](StopReason reason) { return describe(reason, last); }});
    // The pacer is paused while the debugger holds the core and resumed from the current virtual
    // second, so that time spent at a prompt is not made up by running faster afterwards.
    target.set_wall_hooks({[&pacer](double seconds) { return pacer.between_slices(seconds); },
                           [&pacer, this](bool running) {
                             if (running) {
                               pacer.resume(board_.machine().seconds());
                             } else {
                               pacer.pause();
                             }
                           }});
    const gdb::ServeResult result =
        gdb_->serve(target, options_.halted, [] { return InterruptGuard::interrupted(); });
    // Checked before the kill, so Ctrl-C wins when both happened.
    if (InterruptGuard::interrupted()) {
      return std::nullopt;
    }
    if (result.how == gdb::ServeResult::How::Killed) {
      // Requested alone would not tell a kill from other requested stops; finish() uses this flag
      // to say so on stderr.
      killed_ = true;
      return StopReason::Requested;
    }
    return last;
  }

  int finish(StopReason stop, int exit_code) override {
    if (tracer_) {
      tracer_->finish();
      // The stream buffers its writes, so a full disk may show only at the flush; the state is
      // tested after it. Status 4 replaces only a 0, which keeps an earlier failure code.
      vcd_file_->flush();
      if (!*vcd_file_) {
        std::cerr << "quorvel-sim: --vcd: writing " << options_.vcd << " failed\n";
        exit_code = exit_code == 0 ? 4 : exit_code;
      }
    }
    if (plot_) {
      plot_->finish();
      if (auto error = plot_->draw(options_.plot)) {
        std::cerr << "quorvel-sim: --plot: " << *error << '\n';
        exit_code = exit_code == 0 ? 4 : exit_code;
      }
    }
    if (killed_) {
      std::cerr << "quorvel-sim: the debugger ended the run\n";
    }
    if (runner_) {
      // The runner must hear that the run is over before it is asked for its exit code. With a
      // scenario, its code is the one returned.
      runner_->run_ended(StopReasonName(stop));
      return runner_->exit_code();
    }
    return exit_code;
  }

 private:
  // Turns a stop into what the debugger is told, and records the reason for run() to return.
  // Running out of time counts as status 1 with a scenario and as 0 without one.
  StopInfo describe(StopReason reason, StopReason& last) {
    last = reason;
    switch (reason) {
      case StopReason::Parked:
      case StopReason::Lockup:
      case StopReason::Error:
        return DescribeBoardStop(board_, image_, reason);
      case StopReason::TimeLimit:
        return {HaltReason::Ended, runner_ ? 1 : 0, "the run's duration is over"};
      default: {
        if (runner_ && runner_->verdict() != ScenarioRunner::Verdict::Pending) {
          return {HaltReason::Ended, runner_->exit_code(), "the scenario has its verdict"};
        }
        return {HaltReason::Ended, 0, std::string("the run ended: ") + StopReasonName(reason)};
      }
    }
  }

  // Puts the session's parts behind the log's existing observers. Each lambda holds a copy of the
  // earlier callback and calls it first, since assigning the new one would otherwise drop it. The
  // lambdas capture this, so the session must live as long as the board can still raise events.
  void chain_observers() {
    board_.on_clock_change = [this](std::uint32_t) {
      if (runner_) {
        runner_->clock_changed();
      }
    };
    EventLog& log = board_.log();
    auto byte_before = log.on_uart_byte;
    log.on_uart_byte = [this, byte_before](unsigned uart, std::uint8_t byte) {
      if (byte_before) {
        byte_before(uart, byte);
      }
      // Bytes of UARTs without a bridge, or numbered above 2, skip this step but still reach the
      // trace and the chart.
      if (uart < bridges_.size() && bridges_[uart]) {
        bridges_[uart]->transmitted(byte);
      }
      if (tracer_) {
        tracer_->uart_tx(uart, byte);
      }
      if (plot_) {
        plot_->uart_tx(uart, byte);
      }
    };
    // The scenario hears each line after the console has shown it.
    auto line_before = log.on_uart_line;
    log.on_uart_line = [this, line_before](const UartLine& line) {
      if (line_before) {
        line_before(line);
      }
      if (runner_) {
        runner_->uart_line(line.uart, line.text);
      }
    };
    auto pin_before = log.on_pin_change;
    log.on_pin_change = [this, pin_before](const PinChange& change) {
      if (pin_before) {
        pin_before(change);
      }
      if (tracer_) {
        tracer_->pin_changed(change.port, change.pin, change.high);
      }
      if (plot_) {
        plot_->pin_changed(change.port, change.pin, change.high);
      }
      if (runner_) {
        runner_->pin_changed(change.port, change.pin, change.high);
      }
    };
  }

  // Members are destroyed from the bottom up, so each one must stand below what it refers to:
  // bridges below receivers below ports, the runner below its scenario board, the tracer below its
  // file.
  Board& board_;
  const ElfImage& image_;
  InteropOptions options_;
  std::array<std::unique_ptr<ModelRxPort>, 3> ports_;
  std::array<std::unique_ptr<PacedReceiver>, 3> receivers_;
  std::array<std::unique_ptr<UartBridge>, 3> bridges_;
  std::unique_ptr<BoardForScenario> scenario_board_;
  std::unique_ptr<ScenarioRunner> runner_;
  double deadline_ = 0;
  std::unique_ptr<std::ofstream> vcd_file_;
  std::unique_ptr<BoardTracer> tracer_;
  std::unique_ptr<RunPlot> plot_;
  std::unique_ptr<gdb::GdbServer> gdb_;
  bool killed_ = false;
};

}  // namespace

// Parsing writes straight into the options, so they must outlive the parse. The app's address is
// kept for DurationGiven, so the app must live until the run has started. The defaults shown in
// the help are read here, and must be set before this call.
void RegisterInteropOptions(CLI::App& app, InteropOptions& options) {
  options.app = &app;
  app.add_option("--gdb", options.gdb_port,
                 "serve the GDB remote protocol on PORT (gdb-multiarch: target remote :PORT)");
  app.add_option("--gdb-bind", options.gdb_bind, "address the GDB stub listens on")
      ->capture_default_str();
  app.add_flag("--halted", options.halted,
               "with --gdb: wait for the debugger before the first instruction");
  app.add_option("--uart1", options.uart[1],
                 "UART1 on a host endpoint: pty, tcp:PORT or tcp:ADDRESS:PORT");
  app.add_option("--uart2", options.uart[2],
                 "UART2 on a host endpoint: pty, tcp:PORT or tcp:ADDRESS:PORT");
  app.add_option("--vcd", options.vcd,
                 "VCD trace to FILE: pins, UART TX lines bit by bit, AIN3 volts, virtual time");
  app.add_option("--vcd-pins", options.vcd_pins, "pins in the VCD trace, e.g. PA4,PF1")
      ->capture_default_str();
  app.add_option("--vcd-sample", options.vcd_sample, "step of the analog input in the trace")
      ->capture_default_str();
  app.add_option("--scenario", options.scenario,
                 "scenario FILE (YAML): inputs and assertions; exit 0 pass, 1 fail, 2 malformed");
  app.add_option("--plot", options.plot,
                 "PNG chart of input voltage, printed readings and PA4 over virtual time");
}

std::optional<std::string> HaltedWithoutGdb(const InteropOptions& options) {
  if (options.halted && !options.gdb_port) {
    return "--halted needs --gdb PORT";
  }
  return std::nullopt;
}

// The UART number serves only to name the option in the error message.
HostSerialEndpoint ParseUartEndpoint(unsigned uart, const std::string& text) {
  const auto endpoint = ParseHostSerial(text);
  if (!endpoint) {
    throw EndpointError("--uart" + std::to_string(uart) + ": '" + text +
                        "' is not one of pty, tcp:PORT, tcp:ADDRESS:PORT");
  }
  return *endpoint;
}

// The pointers are borrowed from the board and are valid only while it lives. The list covers
// system control, ports A to F, both ADCs and three UARTs.
std::vector<MmioDevice*> DebugDevices(Board& board) {
  std::vector<MmioDevice*> devices = {&board.sysctl()};
  for (char port = 'A'; port <= 'F'; ++port) {
    devices.push_back(&board.gpio(port));
  }
  devices.push_back(&board.adc(0));
  devices.push_back(&board.adc(1));
  for (unsigned i = 0; i < 3; ++i) {
    devices.push_back(&board.uart(i));
  }
  return devices;
}

StopInfo DescribeBoardStop(Board& board, const ElfImage& image, StopReason reason) {
  switch (reason) {
    case StopReason::Parked:
    case StopReason::Lockup: {
      const auto& report = board.machine().fault_report();
      // Statuses 3 and 4 match the exit codes of the command line for the same stops. Without a
      // fault report, the name of the stop reason is the text.
      return {HaltReason::Fault, 3,
              report ? FormatFaultReport(*report, image) : StopReasonName(reason)};
    }
    case StopReason::Error:
      return {HaltReason::Ended, 4, board.machine().error()};
    default:
      return {HaltReason::Ended, 0, std::string("the run ended: ") + StopReasonName(reason)};
  }
}

// The members are built in the order they are declared, and each needs those above it: the earlier
// observer is copied from the log, the receiver feeds the port, and the bridge feeds the receiver.
struct BoardSerialLink::Parts {
  Parts(Board& board, unsigned uart, HostSerial& host)
      : log(board.log()),
        before(log.on_uart_byte),
        port(board.uart(uart)),
        receiver(board.machine().clock(), port),
        bridge(board.machine().clock(), receiver, std::make_unique<BorrowedSerial>(host)) {}
  EventLog& log;
  std::function<void(unsigned, std::uint8_t)> before;  // the observer this link chains onto
  ModelRxPort port;
  PacedReceiver receiver;
  UartBridge bridge;
};

BoardSerialLink::BoardSerialLink(Board& board, unsigned uart, HostSerial& host)
    : parts_(std::make_unique<Parts>(board, uart, host)) {
  // Captures the address of the Parts on the heap, which stays the same for the life of the link.
  // Bytes from every UART go to the earlier observer, but only this link's own UART reaches the
  // bridge.
  parts_->log.on_uart_byte = [uart, parts = parts_.get()](unsigned from, std::uint8_t byte) {
    if (parts->before) {
      parts->before(from, byte);
    }
    if (from == uart) {
      parts->bridge.transmitted(byte);
    }
  };
}

// The earlier observer is put back before parts_ is freed, so the log never calls into a dead
// link. It restores what was there at construction, so several links on one board must be
// destroyed in reverse order.
BoardSerialLink::~BoardSerialLink() { parts_->log.on_uart_byte = parts_->before; }

// A UART0 endpoint counts only after TakeUart0Endpoint has moved it into the options.
bool Interop::HasEndpoint(const InteropOptions& options) {
  return options.gdb_port.has_value() ||
         std::any_of(options.uart.begin(), options.uart.end(),
                     [](const std::string& uart) { return !uart.empty(); });
}

std::string TakeUart0Endpoint(const std::string& uart0, InteropOptions& options) {
  // Only the prefix is tested here: "tcp:abc" is taken as an endpoint too, and its form is judged
  // later by ParseUartEndpoint. Any other text goes back unchanged as a console mode.
  if (uart0 == "pty" || uart0.starts_with("tcp:")) {
    options.uart[0] = uart0;
    return "timeline";
  }
  return uart0;
}

std::unique_ptr<Interop> Interop::Create(Board& board, const ElfImage& image,
                                         const InteropOptions& options, std::ostream& err) {
  if (auto error = HaltedWithoutGdb(options)) {
    err << "quorvel-sim: " << *error << '\n';
    return nullptr;
  }
  auto session = std::make_unique<InteropSession>(board, image, options);
  try {
    session->open(err);
  } catch (const std::runtime_error& e) {
    err << "quorvel-sim: " << e.what() << '\n';
    return nullptr;
  }
  return session;
}

}  // namespace quorvel::sim
