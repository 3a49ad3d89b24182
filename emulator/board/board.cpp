// Board assembly: which model sits where, and the wiring between system control, the virtual
// clock and the peripheral resets.
#include "board/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace quorvel::sim {

// The router keeps only the address of the port, so the model must stay alive and in place for as
// long as questions are asked. The letter gives the slot, 'A' slot 0 and 'F' slot 5; at() throws
// std::out_of_range for a letter outside that range.
void PinRouter::add(const GpioModel& port) {
  ports_.at(static_cast<std::size_t>(port.port() - 'A')) = &port;
}

bool PinRouter::analog_mode(char port, unsigned pin) const {
  // With six slots the first letter refused is 'G'. An unknown port, like an empty slot below,
  // answers "not analog" instead of throwing as add() does.
  if (port < 'A' || port >= 'A' + static_cast<int>(ports_.size())) {
    return false;
  }
  const GpioModel* model = ports_[static_cast<std::size_t>(port - 'A')];
  return model != nullptr && model->analog_mode(port, pin);
}

namespace {

// The models' interrupt lines: to the core, or through the fault layer's filter.
InterruptSink& InterruptsFor(const BoardOptions& options, Machine& machine) {
  // An empty std::function tests false, which selects the core's own sink. The hook runs while
  // context_ is being initialised, before any model exists.
  return options.wrap_interrupts ? options.wrap_interrupts(machine.interrupt_sink())
                                 : machine.interrupt_sink();
}

}  // namespace

Board::Board(const ElfImage& image, const BoardOptions& options)
    : machine_(image, log_, options.machine),
      context_{machine_.clock(),
               InterruptsFor(options, machine_),
               machine_.diagnostics(),
               log_,
               analog_,
               nullptr,
               &pins_} {
  kind_ = options.kind;
  log_.set_clock(machine_.clock());
  log_.set_pc_reader([this] { return machine_.cpu().reg(UC_ARM_REG_PC); });
  machine_.on_fault = [this](const FaultEvent& event) { log_.fault(event); };
  context_.chip_reset = &machine_;
  machine_.on_chip_reset = [this](ResetCause cause) { reset_devices(cause); };

  for (MmioDevice* overlay : options.overlays) {
    machine_.attach(*overlay);
  }
  sysctl_ = std::make_unique<SysCtlModel>(context_, options.devices);
  // Filled in before the remaining models are built from context_, since system control itself had
  // to be constructed first.
  context_.clocks = sysctl_.get();
  machine_.attach(*sysctl_);
  machine_.set_peripheral_clocks(sysctl_.get());
  // The virtual clock takes the new frequency first, so that the pin inputs, the watchdogs and the
  // outside observer all run against the updated clock. The null checks matter because this
  // listener is installed before pin_inputs_ and the watchdogs are built.
  sysctl_->set_clock_change_listener([this](std::uint32_t hz) {
    machine_.clock().set_frequency(hz);
    if (pin_inputs_) {
      pin_inputs_->clock_changed();
    }
    for (auto& watchdog : watchdog_) {
      if (watchdog) {
        watchdog->clock_changed();
      }
    }
    if (on_clock_change) {
      on_clock_change(hz);
    }
  });

  for (char port = 'A'; port <= 'F'; ++port) {
    auto& slot = gpio_[static_cast<std::size_t>(port - 'A')];
    slot = std::make_unique<GpioModel>(context_, port, GpioModel::ApbBase(port));
    pins_.add(*slot);
    machine_.attach(*slot);
    // The second aperture wraps the same GpioModel, so both address ranges reach one port state
    // and resetting the model serves both.
    auto& ahb = gpio_ahb_[static_cast<std::size_t>(port - 'A')];
    ahb = std::make_unique<GpioAhbAperture>(*slot);
    machine_.attach(*ahb);
  }
  adc_[0] = std::make_unique<AdcModel>(context_, 0, AdcModel::kAdc0Base);
  adc_[1] = std::make_unique<AdcModel>(context_, 1, AdcModel::kAdc1Base);
  for (auto& adc : adc_) {
    machine_.attach(*adc);
  }
  for (unsigned i = 0; i < uart_.size(); ++i) {
    uart_[i] = std::make_unique<UartModel>(context_, i, UartModel::Base(i));
    machine_.attach(*uart_[i]);
  }
  // Built after the ports, because the callback goes through gpio(), which dereferences the port's
  // model.
  pin_inputs_ = std::make_unique<PinInputs>(machine_.clock(),
                                            [this](char port, unsigned pin, PinDrive level) {
                                              gpio(port).set_external_level(pin, level);
                                            });
  for (unsigned i = 0; i < TimerModel::kTimers; ++i) {
    timer_[i] = std::make_unique<TimerModel>(context_, false, i);
    wide_timer_[i] = std::make_unique<TimerModel>(context_, true, i);
    machine_.attach(*timer_[i]);
    machine_.attach(*wide_timer_[i]);
  }
  // Both watchdogs share this one interrupt line, so it is built before them; being declared ahead
  // of watchdog_, it is also destroyed after them.
  watchdog_irq_ = std::make_unique<SharedIrqLine>(context_.interrupts, WatchdogModel::kIrq);
  for (unsigned i = 0; i < watchdog_.size(); ++i) {
    watchdog_[i] = std::make_unique<WatchdogModel>(context_, i, *watchdog_irq_);
    machine_.attach(*watchdog_[i]);
  }
  // Only watchdogs and the two timer kinds are told about their clock gate; other kinds and
  // instance numbers beyond the arrays fall through without effect.
  sysctl_->set_clock_gate_listener([this](PeripheralKind kind, unsigned instance, bool on) {
    if (kind == PeripheralKind::Watchdog && instance < watchdog_.size()) {
      watchdog_[instance]->set_clock_running(on);
    } else if (kind == PeripheralKind::Timer && instance < timer_.size()) {
      timer_[instance]->set_clock_running(on);
    } else if (kind == PeripheralKind::WideTimer && instance < wide_timer_.size()) {
      wide_timer_[instance]->set_clock_running(on);
    }
  });
  // Resets a single model, where reset_devices() resets them all. An instance the board lacks is
  // ignored.
  sysctl_->set_peripheral_reset_listener([this](PeripheralKind kind, unsigned instance) {
    switch (kind) {
      case PeripheralKind::Gpio:
        if (instance < gpio_.size()) gpio_[instance]->reset();
        break;
      case PeripheralKind::Uart:
        if (instance < uart_.size()) uart_[instance]->reset();
        break;
      case PeripheralKind::Adc:
        if (instance < adc_.size()) adc_[instance]->reset();
        break;
      case PeripheralKind::Timer:
        if (instance < timer_.size()) timer_[instance]->reset();
        break;
      case PeripheralKind::WideTimer:
        if (instance < wide_timer_.size()) wide_timer_[instance]->reset();
        break;
      case PeripheralKind::Watchdog:
        if (instance < watchdog_.size()) watchdog_[instance]->reset();
        break;
    }
  });

  if (auto stack = image.find_symbol("StackMem")) {
    std::uint32_t top = 0;
    // The first word of a Cortex-M vector table is the initial stack pointer. If the read leaves
    // top at 0, the test below fails and no region is recorded.
    machine_.cpu().read_u32(0, top);
    // The comparison comes first so that the unsigned subtraction cannot wrap. With StackMem at
    // 0x20000100 and top at 0x20000500 the size is 0x400 bytes.
    if (top > stack->address && top - stack->address <= kSram.size) {
      stack_region_ = std::make_pair(stack->address, top);
      if (options.watch_stack) {
        machine_.watch_stack(stack->address, top);
        // The run-time zeroes the whole stack before main: count from main on.
        if (auto main_symbol = image.find_symbol("main")) {
          machine_.on_reach(main_symbol->address, [this] { machine_.reset_stack_low_water(); });
        }
      }
    }
  }
}

Board::~Board() = default;

// One UART still transmitting is enough to keep virtual time running.
void Board::finish_transmissions() {
  machine_.run_parked_while([this] {
    return std::any_of(uart_.begin(), uart_.end(),
                       [](const auto& uart) { return uart->transmitting(); });
  });
}

// A system reset: every model back to its reset state (system control first: it owns the
// clock), with the cause in the event log; the machine resets the core after this.
void Board::reset_devices(ResetCause cause) {
  // Logged before the models are reset, so the cause precedes anything those resets put in the
  // log.
  log_.chip_reset(cause);
  sysctl_->reset(cause);
  for (auto& gpio : gpio_) {
    gpio->reset();
  }
  for (auto& adc : adc_) {
    adc->reset();
  }
  for (auto& uart : uart_) {
    uart->reset();
  }
  for (unsigned i = 0; i < TimerModel::kTimers; ++i) {
    timer_[i]->reset();
    wide_timer_[i]->reset();
  }
  for (auto& watchdog : watchdog_) {
    watchdog->reset();
  }
}

std::optional<std::uint32_t> Board::stack_high_water() const {
  const auto low = machine_.stack_low_water();
  if (!stack_region_ || !low) {
    return std::nullopt;
  }
  // With top 0x20000500 and a lowest write at 0x200004C0, the result is 0x40, or 64 bytes.
  return stack_region_->second - *low;
}

}  // namespace quorvel::sim
