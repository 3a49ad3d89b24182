// The session's ViewMachine over quorvel::sim::Board. AIN3 is set as a waveform of the board's
// analog bank that also reports each sample the ADC takes; time is converted to cycles at the
// current system clock for each slice. UART0 is watched by a pass-through device ahead of its
// model, which notes whether the firmware ever reads the receive data register. The board's
// buttons are driven through its pin inputs at the present virtual time.
#include "serve/core_machine.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>

#include "board/board.h"
#include "board/run_report.h"
#include "core/nvic.h"
#include "faults/overlay.h"
#include "serve/waveform_input.h"
#include "util/input_file.h"

namespace quorvel::sim::serve {
namespace {

// A board input that tells the listener what the ADC sampled.
class ObservedInput final : public Waveform {
 public:
  ObservedInput(AnalogSource source, MachineListener& listener, unsigned ain)
      : source_(std::move(source)), listener_(listener), ain_(ain) {}
  double volts(double seconds) const override {
    const double v = source_(seconds);
    listener_.ain_sample(seconds, ain_, v);
    return v;
  }

 private:
  AnalogSource source_;
  MachineListener& listener_;
  unsigned ain_;
};

// Answers for UART0's block ahead of its model and passes every access on unchanged, noting
// reads of the data register (offset 0), the only way a firmware takes received bytes.
class Uart0ReadWatch final : public Overlay {
 public:
  Uart0ReadWatch() : Overlay("UART0", UartModel::Base(0), 0x1000) {}
  void bind(MmioDevice& uart0) { bind_inner(uart0); }
  bool data_read() const { return data_read_; }

  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    if (inner() == nullptr) {
      return 0;
    }
    data_read_ = data_read_ || offset == 0;
    return Overlay::read(offset, size);
  }

 private:
  bool data_read_ = false;
};

BoardOptions WatchedBoard(Uart0ReadWatch& watch, BoardKind kind) {
  BoardOptions options;
  options.kind = kind;
  options.overlays.push_back(&watch);
  return options;
}

class CoreMachine final : public ViewMachine {
 public:
  CoreMachine(std::shared_ptr<const ElfImage> image, MachineListener& listener,
              std::shared_ptr<const CoreSetup> setup)
      : image_(std::move(image)), listener_(listener), setup_(std::move(setup)) {
    const auto guard = hold();
    board_ = std::make_unique<Board>(*image_, WatchedBoard(uart0_watch_, setup_->kind));
    uart0_watch_.bind(board_->uart(0));
    EventLog& log = board_->log();
    log.on_uart_byte = [this](unsigned uart, std::uint8_t byte) {
      if (uart == 0) {
        listener_.uart0_byte(clock_seconds(), byte);
      }
    };
    log.on_pin_change = [this](const PinChange& change) {
      listener_.pin_changed(change.seconds, change.port, change.pin, change.high);
    };
    if (setup_->attach) {
      setup_->attach(*board_, *image_);
    }
    board_->machine().reset();
  }

  ~CoreMachine() override {
    const auto guard = hold();
    if (setup_->detach) {
      setup_->detach(*board_);
    }
    board_.reset();
  }
  CoreMachine(const CoreMachine&) = delete;
  CoreMachine& operator=(const CoreMachine&) = delete;

  double now() const override {
    const auto guard = hold();
    return board_->machine().seconds();
  }

  void run_until(double seconds) override {
    const auto guard = hold();
    if (fault_) {
      return;
    }
    Machine& m = board_->machine();
    // Cycles are counted at the clock in force; when the firmware changes the clock inside a
    // slice the slice ends early in seconds, so go on until the time is reached.
    while (!fault_ && m.seconds() < seconds) {
      const Cycles step = std::max<Cycles>(1, m.clock().cycles_for_seconds(seconds - m.seconds()));
      const Cycles limit = m.cycles() + step;
      const std::optional<StopReason> stop =
          setup_->run ? setup_->run(*board_, limit) : m.run_until(limit);
      if (!stop) {
        held_ = setup_->held ? setup_->held() : std::string("held");
        return;  // held (by a debugger): virtual time stands still
      }
      held_.clear();
      switch (*stop) {
        case StopReason::TimeLimit:
          break;
        case StopReason::Parked:
        case StopReason::Lockup:
          fault_ = Report();
          break;
        case StopReason::Error:
          fault_ = ViewFault{"",
                             "emulator error",
                             0,
                             0,
                             0,
                             std::nullopt,
                             "the emulator could not go on: " + m.error()};
          break;
        default:
          return;  // a stop asked for elsewhere: the next slice goes on from here
      }
    }
  }

  std::optional<ViewFault> fault() const override {
    const auto guard = hold();
    return fault_;
  }

  double next_event() const override {
    const auto guard = hold();
    const VirtualClock& clock = board_->machine().clock();
    const Cycles next = clock.next_event_time();
    return next == kNever || fault_ ? std::numeric_limits<double>::infinity()
                                    : clock.seconds_at(next);
  }

  bool reads_uart0() const override {
    const auto guard = hold();
    return uart0_watch_.data_read();
  }

  std::string held() const override {
    const auto guard = hold();
    return held_;
  }

  std::string board() const override {
    return setup_->kind == BoardKind::Launchpad ? "launchpad" : "quorvel";
  }

  bool press(std::string_view button, bool pressed) override {
    const auto guard = hold();
    const BoardPart* part = FindPart(board_->description(), button);
    if (part == nullptr || part->role != BoardPart::Role::Button) {
      return false;
    }
    // A button closes its pin to its level while held; let go, it drives nothing and the
    // pad's pull decides, as on the board.
    const PinDrive level = pressed ? PinDrive(!part->active_low) : PinDrive();
    board_->pin_inputs().schedule(part->port, part->pin, level, board_->machine().seconds());
    return true;
  }

  void set_ain3(AnalogSource source) override {
    const auto guard = hold();
    board_->analog().set(3, std::make_unique<ObservedInput>(std::move(source), listener_, 3));
  }

  bool send_uart0(std::string_view bytes) override {
    const auto guard = hold();
    if (bytes.size() > kUartReceiveQueueBytes - rx_waiting_.size()) {
      return false;
    }
    rx_waiting_.insert(rx_waiting_.end(), bytes.begin(), bytes.end());
    if (!rx_scheduled_) {
      schedule_next_rx();
    }
    return true;
  }

 private:
  // One receive event at a time: the bytes wait in rx_waiting_ (one byte each), and the queue
  // gives back its memory as the line takes them.
  void schedule_next_rx() {
    Scheduler& clock = board_->machine().clock();
    const std::uint64_t x64 = board_->uart(0).frame_clocks_x64();
    // One frame at the divisors the firmware set, or 8-N-1 at 115200 bit/s before it set any.
    const Cycles frame =
        x64 != 0 ? std::max<Cycles>(1, x64 / 64) : clock.cycles_for_seconds(10.0 / 115200.0);
    rx_free_ = std::max(rx_free_, clock.now()) + frame;
    rx_scheduled_ = true;
    clock.schedule_at(rx_free_, [this] {
      rx_scheduled_ = false;
      const std::uint8_t byte = rx_waiting_.front();
      rx_waiting_.pop_front();
      board_->uart(0).receive(byte);
      if (!rx_waiting_.empty()) {
        schedule_next_rx();
      }
    });
  }

  std::unique_lock<std::mutex> hold() const {
    return setup_->board_lock ? std::unique_lock(*setup_->board_lock)
                              : std::unique_lock<std::mutex>();
  }

  double clock_seconds() const {
    const Scheduler& clock = board_->machine().clock();
    return clock.seconds_at(clock.now());
  }

  ViewFault Report() const {
    const auto& report = board_->machine().fault_report();
    if (!report) {
      return ViewFault{"", "unknown", 0, 0, 0, std::nullopt, "the core stopped"};
    }
    ViewFault out;
    out.handler = report->handler;
    out.exception = ExceptionName(report->exception);
    out.cfsr = report->cfsr;
    out.hfsr = report->hfsr;
    out.bfar = report->bfar;
    if (report->stacked_pc_valid) {
      out.stacked_pc = report->stacked_pc;
    }
    out.text = FormatFaultReport(*report, *image_);  // as the command line prints it
    return out;
  }

  std::shared_ptr<const ElfImage> image_;
  MachineListener& listener_;
  std::shared_ptr<const CoreSetup> setup_;
  Uart0ReadWatch uart0_watch_;  // outlives the board, which holds a pointer to it
  std::unique_ptr<Board> board_;
  std::optional<ViewFault> fault_;
  std::string held_;    // why the last slice did not run, or ""
  Cycles rx_free_ = 0;  // when UART0's receive line is next free
  std::deque<std::uint8_t> rx_waiting_;
  bool rx_scheduled_ = false;
};

}  // namespace

ServeBackend CoreBackend(CoreSetup setup) {
  ServeBackend backend;
  auto shared = std::make_shared<const CoreSetup>(std::move(setup));
  backend.load = [shared](const std::string& path, std::string& error) -> MachineFactory {
    // A FIFO or a device would block the open or be read for ever, as in a run.
    if (const auto refused = RefuseInputFile(path)) {
      error = path + ": " + *refused;
      return {};
    }
    std::shared_ptr<const ElfImage> image;
    try {
      image = std::make_shared<const ElfImage>(ElfImage::Load(path));
    } catch (const ImageError& e) {
      error = e.what();
      return {};
    }
    return [image, shared](MachineListener& listener) -> std::unique_ptr<ViewMachine> {
      return std::make_unique<CoreMachine>(image, listener, shared);
    };
  };
  backend.parse_input = ParseWaveformInput;
  backend.parse_csv = ParseCsvInput;
  backend.default_assets = QUORVEL_WEB_DIST;
  return backend;
}

}  // namespace quorvel::sim::serve
