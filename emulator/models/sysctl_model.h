// System control of the TM4C123GH6PM: clock tree (RCC/RCC2, PLL lock), peripheral clock gating
// and ready status for GPIO, UART, ADC, the timers and the watchdogs, and the capability
// registers. The legacy gating words RCGC0-2, SCGC0-2 and DCGC0-2 mirror the per-block bits of
// WDT0/1, ADC0/1, UART0-2, Timer0-3 and GPIO A-F both ways (a write sets and clears them, a
// read shows them); their other bits are stored only. Unconfirmed: one register description
// marks the legacy fields read-only, while LaunchPad firmware that enables its clocks through
// RCGC1/RCGC2 runs on the boards; whether a per-block write shows in the legacy word on the
// silicon; RCGC0's reset value (the hibernation clock on).
//   MMIO:       0x400FE000 - 0x400FEFFF
//   Interrupt:  IRQ 28 (system control), raised by RIS & IMC (PLL lock, MOSC power-up).
//   Not modelled: sleep and deep-sleep modes (SCGC/DCGC and DSLPCLKCFG are stored only), the
//   brown-out, MOSC failure and USB PLL, gating of blocks other than GPIO, UART, ADC, the timers
//   and the watchdogs, PIOSC calibration. GPIOHBCTL picks each GPIO port's aperture.
// The main oscillator also runs with MOSCDIS set while it is the selected clock or PLL source,
// as LaunchPad boards show (a note goes to the event log once).
// Invariants: system_clock_hz() and adc_clock_hz() follow from the register values alone; the
// clock listener hears every change of system_clock_hz(); PR bits and PLL lock change only in
// scheduled events, never instantly on the write that asked for them; clocked() answers from
// bits kept equal to PP & RCGC & PR & ~SR after every change of those registers, because every
// peripheral access asks it.
#ifndef QUORVEL_EMULATOR_MODELS_SYSCTL_MODEL_H
#define QUORVEL_EMULATOR_MODELS_SYSCTL_MODEL_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "models/event_tracker.h"
#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class SysCtlModel final : public RegisterDevice, public PeripheralClocks, public ClockChangeSource {
 public:
  static constexpr std::uint32_t kBase = 0x400FE000;
  static constexpr unsigned kIrq = 28;
  // Time from "PLL powered with a valid reference" (and the main oscillator stable, when it is
  // the reference) to PLLSTAT.LOCK / RIS.PLLLRIS.
  static constexpr double kPllLockSeconds = 100e-6;
  // Time from clearing MOSCDIS to RIS.MOSCPUPRIS (crystal start-up).
  static constexpr double kMoscStartupSeconds = 50e-6;
  // System clocks from setting an RCGCx bit to the matching PRx bit (the "3 clocks" advice).
  static constexpr Cycles kReadyDelayCycles = 3;

  using ResetListener = std::function<void(PeripheralKind kind, unsigned instance)>;
  using GateListener = std::function<void(PeripheralKind kind, unsigned instance, bool on)>;

  SysCtlModel(BoardContext& context, const DeviceOptions& options);
  ~SysCtlModel() override;
  SysCtlModel(const SysCtlModel&) = delete;
  SysCtlModel& operator=(const SysCtlModel&) = delete;

  // MmioDevice: system control is always clocked.
  bool clocked() const override { return true; }

  // PeripheralClocks
  bool clocked(PeripheralKind kind, unsigned instance) const override;
  bool present(PeripheralKind kind, unsigned instance) const override;
  std::uint32_t system_clock_hz() const override { return system_clock_hz_; }
  std::uint32_t adc_clock_hz() const override;
  bool gpio_on_ahb(unsigned port) const override;

  // ClockChangeSource
  void set_clock_change_listener(Listener listener) override;

  // Called when an SRx bit is set: the block goes back to its reset state. The board wires
  // this to the model's reset().
  void set_peripheral_reset_listener(ResetListener listener);
  // Called when an RCGCx bit changes (through its register or a legacy word), for blocks that
  // count on their own clock. A system reset turns every clock off without calling it.
  void set_clock_gate_listener(GateListener listener);

  bool pll_locked() const { return pll_locked_; }
  // A system reset: every register back to its reset value except RESC, which adds `cause`.
  void reset(ResetCause cause);

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  // Gating register `group` (PP, SR, RCGC, SCGC, DCGC, PR in that order) of a block.
  std::uint32_t gating(PeripheralKind kind, unsigned group) const;
  std::uint32_t rcc() const;
  std::uint32_t rcc2() const;
  void store_gating(PeripheralKind kind, std::uint32_t group, std::uint32_t value,
                    std::uint32_t previous);
  // Recomputes what clocked() answers for `kind` from its gating registers; called after every
  // change of its SR, RCGC or PR register.
  void update_clocked(PeripheralKind kind);
  void update_clocked();
  std::uint32_t load_legacy(const RegisterInfo& reg, std::uint32_t offset) const;
  void store_legacy(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value);
  void become_ready(PeripheralKind kind, std::uint32_t bits);
  void store_clock_config();
  void update_pll();
  bool mosc_running() const;
  void update_mosc();
  void update_irq();

  BoardContext& context_;
  std::array<std::uint32_t, 6> present_{};  // instances on this board, by PeripheralKind
  std::array<std::uint32_t, 6> clocked_{};  // instances clocked() answers true for, by kind
  std::uint32_t system_clock_hz_ = 0;
  bool pll_locked_ = false;
  bool mosc_stable_ = false;
  bool noted_moscdis_ = false;  // the MOSCDIS note went to the event log
  IrqLine irq_line_;
  // The reference the PLL is locking (or locked) to, so that a change of it restarts the lock.
  std::optional<std::uint64_t> pll_reference_;  // oscillator source << 32 | its frequency
  EventTracker events_;
  std::optional<EventTracker::Handle> pll_event_;
  std::optional<EventTracker::Handle> mosc_event_;
  Listener clock_listener_;
  ResetListener reset_listener_;
  GateListener gate_listener_;
};

}  // namespace quorvel::sim

#endif
