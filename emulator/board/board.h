// The emulated EK-TM4C123GXL-style board: the core plus the device models (system control,
// GPIO A-F, ADC0/1, UART0-2, Timer0-5, WTimer0-5, WDT0/1) and the analog inputs, wired through one
// BoardContext, with the event log as diagnostics and board-event sink. Invariants: models are
// built after the machine and destroyed before it; system control is the clock source of the
// virtual clock.
#ifndef QUORVEL_EMULATOR_BOARD_BOARD_H
#define QUORVEL_EMULATOR_BOARD_BOARD_H

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "board/board_kind.h"
#include "board/event_log.h"
#include "board/pin_inputs.h"
#include "core/elf_image.h"
#include "core/machine.h"
#include "models/adc_model.h"
#include "models/analog_bank.h"
#include "models/gpio_aperture.h"
#include "models/gpio_model.h"
#include "models/sysctl_model.h"
#include "models/timer_model.h"
#include "models/uart_model.h"
#include "models/watchdog_model.h"

namespace quorvel::sim {

struct BoardOptions {
  BoardKind kind = BoardKind::Controller;  // what sits on the pins
  MachineOptions machine;
  DeviceOptions devices;
  bool watch_stack = true;  // track the lowest address written in the STACK region
  // Fault injection (emulator/faults): devices attached ahead of the models, so that they answer
  // for their address range first (usually by forwarding to the model they wrap), and a hook
  // that puts a filter between the models' interrupt lines and the core. Both outlive the board.
  std::vector<MmioDevice*> overlays;
  std::function<InterruptSink&(InterruptSink& core)> wrap_interrupts;
};

// Routes pin questions to the port that owns the pin, found by its letter ('A' first): every
// ADC conversion asks.
class PinRouter final : public PinQuery {
 public:
  void add(const GpioModel& port);
  bool analog_mode(char port, unsigned pin) const override;

 private:
  std::array<const GpioModel*, 6> ports_{};  // GPIO A-F; null for a port the board lacks
};

class Board {
 public:
  explicit Board(const ElfImage& image, const BoardOptions& options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Machine& machine() { return machine_; }
  const Machine& machine() const { return machine_; }
  EventLog& log() { return log_; }
  const EventLog& log() const { return log_; }
  AnalogBank& analog() { return analog_; }
  SysCtlModel& sysctl() { return *sysctl_; }
  GpioModel& gpio(char port) { return *gpio_.at(static_cast<std::size_t>(port - 'A')); }
  AdcModel& adc(unsigned index) { return *adc_.at(index); }
  UartModel& uart(unsigned index) { return *uart_.at(index); }
  // Levels driven onto GPIO pins from outside, on virtual time.
  PinInputs& pin_inputs() { return *pin_inputs_; }
  const BoardDescription& description() const { return Describe(kind_); }
  TimerModel& timer(bool wide, unsigned index) { return *(wide ? wide_timer_ : timer_).at(index); }
  WatchdogModel& watchdog(unsigned index) { return *watchdog_.at(index); }

  // [StackMem, initial SP) when the image has a StackMem symbol.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> stack_region() const {
    return stack_region_;
  }
  // Stack bytes used so far: top of STACK minus the lowest stack address written (more than
  // the region's size when the stack overflowed).
  std::optional<std::uint32_t> stack_high_water() const;

  // After the core parked: virtual time goes on, with the core in its loop, while a UART still
  // sends what its transmit FIFO holds, so that the last line a handler printed is complete.
  void finish_transmissions();

  // Called after each change of the system clock frequency, once the clock has recorded it
  // (for observers that keep times in virtual seconds).
  std::function<void(std::uint32_t hz)> on_clock_change;

 private:
  void reset_devices(ResetCause cause);

  EventLog log_;
  AnalogBank analog_;
  Machine machine_;
  PinRouter pins_;
  BoardContext context_;
  std::unique_ptr<SysCtlModel> sysctl_;
  std::array<std::unique_ptr<GpioModel>, 6> gpio_;
  std::array<std::unique_ptr<GpioAhbAperture>, 6> gpio_ahb_;
  std::array<std::unique_ptr<AdcModel>, 2> adc_;
  std::array<std::unique_ptr<UartModel>, 3> uart_;
  std::unique_ptr<PinInputs> pin_inputs_;
  std::array<std::unique_ptr<TimerModel>, TimerModel::kTimers> timer_;
  std::array<std::unique_ptr<TimerModel>, TimerModel::kTimers> wide_timer_;
  std::unique_ptr<SharedIrqLine> watchdog_irq_;
  std::array<std::unique_ptr<WatchdogModel>, 2> watchdog_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> stack_region_;
  BoardKind kind_ = BoardKind::Controller;
};

}  // namespace quorvel::sim

#endif
