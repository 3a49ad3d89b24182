// Watchdog timer model: register table (WDT0 and WDT1 differ in CTL's reset value), the down
// counter as a position since its last reload in the counter's own clocks, time-outs on that
// schedule, the lock, WDT1's write-complete bit, and the share of IRQ 18.
#include "models/watchdog_model.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorvel::sim {

namespace {

constexpr std::uint32_t kLoad = 0x000;
constexpr std::uint32_t kValue = 0x004;
constexpr std::uint32_t kCtl = 0x008;
constexpr std::uint32_t kIcr = 0x00C;
constexpr std::uint32_t kRis = 0x010;
constexpr std::uint32_t kMis = 0x014;
constexpr std::uint32_t kTest = 0x418;
constexpr std::uint32_t kLock = 0xC00;

constexpr std::uint32_t kCtlIntEn = 1u << 0;
constexpr std::uint32_t kCtlResEn = 1u << 1;
constexpr std::uint32_t kCtlIntType = 1u << 2;
constexpr std::uint32_t kCtlWrc = 1u << 31;  // WDT1 only
constexpr std::uint32_t kRisTimeOut = 1u << 0;
constexpr std::uint32_t kTestStall = 1u << 8;

// PeriphID4-7, PeriphID0-3, PCellID0-3 (unconfirmed: the values of this family's watchdog).
constexpr IdRegisterValues kIds = {0x00, 0x00, 0x00, 0x00, 0x05, 0x18,
                                   0x18, 0x01, 0x0D, 0xF0, 0x06, 0xB1};

// offset, mnemonic, access, reset value, writable bits, bits stored but not modelled
constexpr auto WatchdogRegisters(bool wdt1) {
  return RegisterTable(
      std::array{
          Reg(kLoad, "WDTLOAD").reset(0xFFFFFFFF),
          Reg(kValue, "WDTVALUE", Access::RO).reset(0xFFFFFFFF).moving(),
          Reg(kCtl, "WDTCTL")
              .reset(wdt1 ? kCtlWrc : 0)
              .writable(kCtlIntEn | kCtlResEn | kCtlIntType)
              .tag(kCtlIntType, "the NMI interrupt type (WDTCTL.INTTYPE; IRQ 18 is raised)"),
          Reg(kIcr, "WDTICR", Access::WO),  // any value: clear the time-out and reload
          Reg(kRis, "WDTRIS", Access::RO),
          Reg(kMis, "WDTMIS", Access::RO),
          Reg(kTest, "WDTTEST").writable(kTestStall),
          Reg(kLock, "WDTLOCK"),
      },
      IdRegisters(kIds));
}

constexpr auto kWdt0Registers = WatchdogRegisters(false);
constexpr auto kWdt1Registers = WatchdogRegisters(true);
static_assert(RegisterTableIsSorted(kWdt0Registers));

constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kWdt0Registers, offset); }
static_assert(RowOf(kWdt1Registers, kLock) == Row(kLock), "both tables share one row order");
constexpr std::size_t kLoadRow = Row(kLoad);
constexpr std::size_t kCtlRow = Row(kCtl);
constexpr std::size_t kRisRow = Row(kRis);

constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

WatchdogModel::WatchdogModel(BoardContext& context, unsigned index, SharedIrqLine& irq)
    : RegisterDevice(context.diagnostics, "WDT" + std::to_string(index), Base(index), 0x1000,
                     index == 0 ? std::span<const RegisterInfo>(kWdt0Registers)
                                : std::span<const RegisterInfo>(kWdt1Registers)),
      context_(context),
      index_(index),
      irq_(irq),
      events_(context.scheduler) {
  reset();
}

void WatchdogModel::reset() {
  events_.cancel_all();
  timeout_event_.reset();
  write_event_.reset();
  reset_registers();
  counting_ = false;
  locked_ = false;
  count_from_ = value(kLoadRow);
  anchor_cycle_ = context_.scheduler.now();
  anchor_ticks_ = 0;
  anchor_hz_ = 0;
  minimum_one_tick_ = false;
  update_irq();
}

bool WatchdogModel::clocked() const {
  return context_.clocks != nullptr && context_.clocks->clocked(PeripheralKind::Watchdog, index_);
}

std::uint64_t WatchdogModel::source_hz() const { return index_ == 0 ? anchor_hz_ : kPioscHz; }

std::uint64_t WatchdogModel::ticks_since_anchor() const {
  if (!clock_running_) {
    return 0;  // stopped at the anchor
  }
  return (context_.scheduler.now() - anchor_cycle_) * source_hz() / anchor_hz_;
}

std::uint32_t WatchdogModel::count_now() const {
  if (!counting_) {
    return count_from_;
  }
  const std::uint64_t done =
      std::min<std::uint64_t>(anchor_ticks_ + ticks_since_anchor(), count_from_);
  return static_cast<std::uint32_t>(count_from_ - done);
}

void WatchdogModel::reload(std::uint32_t from, bool at_time_out) {
  count_from_ = from;
  if (!counting_) {
    return;
  }
  anchor_cycle_ = context_.scheduler.now();
  anchor_ticks_ = 0;
  anchor_hz_ = context_.clocks != nullptr ? context_.clocks->system_clock_hz() : kPioscHz;
  minimum_one_tick_ = at_time_out;
  schedule();
}

// The next time-out: when the count reaches 0, in the counter's clocks from the anchor.
void WatchdogModel::schedule() {
  events_.cancel(timeout_event_);
  if (!counting_ || !clock_running_) {
    return;
  }
  std::uint64_t remaining = count_from_ > anchor_ticks_ ? count_from_ - anchor_ticks_ : 0;
  if (remaining == 0 && minimum_one_tick_ && anchor_ticks_ == 0) {
    remaining = 1;  // LOAD 0 reloaded at a time-out: the next one a clock later, not at once
  }
  const Cycles when = anchor_cycle_ + CeilDiv(remaining * anchor_hz_, source_hz());
  timeout_event_ = events_.at(when, [this] {
    timeout_event_.reset();
    time_out();
  });
}

void WatchdogModel::time_out() {
  const bool second = (value(kRisRow) & kRisTimeOut) != 0;
  if (second && (value(kCtlRow) & kCtlResEn) != 0 && context_.chip_reset != nullptr) {
    // The board resets this model with the rest of the chip.
    context_.chip_reset->reset_chip(index_ == 0 ? ResetCause::Watchdog0 : ResetCause::Watchdog1);
    return;
  }
  set_value(kRisRow, value(kRisRow) | kRisTimeOut);
  reload(value(kLoadRow), true);
  update_irq();
}

void WatchdogModel::clock_changed() {
  if (!counting_ || context_.clocks == nullptr) {
    return;
  }
  anchor_ticks_ += ticks_since_anchor();
  anchor_cycle_ = context_.scheduler.now();
  anchor_hz_ = context_.clocks->system_clock_hz();
  schedule();
}

// RCGCWD gates the counter's clock: the count stands still while it is off.
void WatchdogModel::set_clock_running(bool on) {
  if (on == clock_running_) {
    return;
  }
  if (counting_ && !on) {
    anchor_ticks_ += ticks_since_anchor();
    anchor_cycle_ = context_.scheduler.now();
  }
  clock_running_ = on;
  if (counting_ && on) {
    anchor_cycle_ = context_.scheduler.now();
    anchor_hz_ = context_.clocks != nullptr ? context_.clocks->system_clock_hz() : kPioscHz;
  }
  schedule();
}

// Each write to WDT1 crosses into the PIOSC domain: WRC reads 0 until it has.
void WatchdogModel::begin_write() {
  if (write_event_) {
    warning("written while the previous write is in progress (WDTCTL.WRC clear); poll WRC first");
  }
  events_.cancel(write_event_);
  set_value(kCtlRow, value(kCtlRow) & ~kCtlWrc);
  const std::uint64_t hz =
      context_.clocks != nullptr ? context_.clocks->system_clock_hz() : kPioscHz;
  const Cycles when =
      context_.scheduler.now() + CeilDiv(std::uint64_t{kWriteCompletePioscClocks} * hz, kPioscHz);
  write_event_ = events_.at(when, [this] {
    write_event_.reset();
    set_value(kCtlRow, value(kCtlRow) | kCtlWrc);
  });
}

std::uint32_t WatchdogModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  switch (offset) {
    case kValue:
      return count_now();
    case kMis:
      return (value(kCtlRow) & kCtlIntEn) != 0 ? value(kRisRow) & kRisTimeOut : 0;
    case kLock:
      return locked_ ? 1u : 0u;
    default:
      return RegisterDevice::load(reg, offset, pop);
  }
}

void WatchdogModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
                          std::uint32_t previous) {
  const bool guarded = offset == kLoad || offset == kCtl || offset == kIcr;
  if (guarded && locked_) {
    if (reg.access == Access::RW) {
      set_value(row_of(reg), previous);
    }
    warning("write of " + HexWord(value) + " to " + RegisterName(reg) +
            " ignored: the watchdog is locked (write the key to WDTLOCK first)");
  } else {
    switch (offset) {
      case kLoad:
        reload(value);
        break;
      case kCtl: {
        // INTEN, once set, stays set until a reset.
        set_value(kCtlRow, value | (previous & kCtlIntEn));
        if ((previous & kCtlIntEn) == 0 && (value & kCtlIntEn) != 0) {
          counting_ = true;
          reload(this->value(kLoadRow));
        }
        update_irq();
        break;
      }
      case kIcr:
        set_value(kRisRow, 0);
        reload(this->value(kLoadRow));
        update_irq();
        break;
      case kLock:
        locked_ = value != kUnlockKey;
        break;
      default:
        break;
    }
  }
  if (index_ == 1) {
    begin_write();
  }
}

void WatchdogModel::update_irq() {
  irq_.drive(index_, (value(kCtlRow) & kCtlIntEn) != 0 && (value(kRisRow) & kRisTimeOut) != 0);
}

}  // namespace quorvel::sim
