// One general-purpose timer module: 16/32-bit Timer0-5 or 32/64-bit wide Timer0-5. Timer A and
// B count the system clock in one-shot or periodic mode, up or down, as one concatenated timer
// (32 or 64 bits, CFG 0) or as two halves (16 or 32 bits with an 8- or 16-bit prescaler, CFG 4),
// with match, time-out interrupts and the snapshot of the free-running value.
//   MMIO:       Timer0-5 0x40030000-0x40035000; WTimer0-1 0x40036000/0x40037000, WTimer2-5
//               0x4004C000-0x4004F000; 4 KB each.
//   Interrupts: Timer0-2 A/B = IRQ 19-24, Timer3 35/36, Timer4 70/71, Timer5 92/93, WTimer0-5
//               A/B = IRQ 94-105; line A = MIS bits 4:0, line B = MIS bits 11:8.
//   Timing:     a period is (ILR + 1) x (PR + 1) clocks counting down (the prescaler divides),
//               PR:ILR + 1 counting up (the prescaler extends the count, unconfirmed); the
//               time-out comes at the last clock of each period, on the timer's own schedule.
//   Clock gate: while RCGCTIMER/RCGCWTIMER turns the module's clock off (set_clock_running())
//               the counts stand still and no time-out or match comes; back on, they go on
//               from where they stood, every event later by exactly the time without a clock.
//   Not modelled (stored, reported once when used): capture modes (TnMR 3), PWM (TnAMS), RTC
//   mode (CFG 1), wait-on-trigger, ADC/uDMA triggers (TnOTE, TnEVENT), debug stall, the
//   alternate clock (CC.ALTCLK), GPTMSYNC, the match-update and PWM-legacy options.
// Invariants: state changes only in register writes and scheduled events; the value registers
// (TnR, TnV, TnPS, TnPV) move with time and are marked so that no polling loop on them is
// skipped; time-outs of a running periodic timer are exactly one period apart, and every period
// has its match, raised late (never dropped) when the events run late.
#ifndef QUORVEL_EMULATOR_MODELS_TIMER_MODEL_H
#define QUORVEL_EMULATOR_MODELS_TIMER_MODEL_H

#include <array>
#include <cstdint>
#include <optional>

#include "models/event_tracker.h"
#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class TimerModel final : public RegisterDevice {
 public:
  static constexpr unsigned kTimers = 6;

  // Base address and the IRQ of half 0 (A) or 1 (B) of timer `index`, narrow or wide.
  static std::uint32_t Base(bool wide, unsigned index);
  static unsigned Irq(bool wide, unsigned index, unsigned half);

  TimerModel(BoardContext& context, bool wide, unsigned index);

  bool clocked() const override;
  bool wide() const { return wide_; }
  unsigned index() const { return index_; }

  // Back to the reset state (power-on, or the SRTIMER/SRWTIMER bit of this timer).
  void reset();
  // RCGCTIMER/RCGCWTIMER turned this module's clock on or off (on until the board says
  // otherwise). Its registers cannot be reached while it is off: the bus faults first.
  void set_clock_running(bool on);

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  struct Half {
    bool running = false;
    Cycles anchor = 0;                    // cycle at which the count stood at `anchor_position`
    std::uint64_t anchor_position = 0;    // clocks into the period (0 = just loaded)
    std::uint64_t period = 1;             // clocks per period
    std::uint64_t stopped_position = 0;   // where a stopped count stands
    std::uint64_t snapshot_position = 0;  // the count at the last time-out (TnSNAPS)
    std::optional<EventTracker::Handle> timeout_event;
    std::optional<EventTracker::Handle> match_event;
    Cycles timeout_at = 0;  // when the pending events are due
    Cycles match_at = 0;
    // Events taken back while the clock is off, with the cycles they were due at.
    std::optional<Cycles> held_timeout;
    std::optional<Cycles> held_match;
  };

  bool concatenated() const;
  unsigned active_halves() const { return concatenated() ? 1u : 2u; }
  std::uint32_t mode(unsigned h) const;  // TnMR
  bool counts_up(unsigned h) const;
  bool periodic(unsigned h) const;
  std::uint64_t load_value(unsigned h) const;      // ILR (both registers when concatenated)
  std::uint64_t match_value(unsigned h) const;     // MATCHR (both registers when concatenated)
  std::uint64_t prescale(unsigned h) const;        // PR, 0 when concatenated
  std::uint64_t prescale_match(unsigned h) const;  // PMR, 0 when concatenated
  std::uint64_t period(unsigned h) const;
  std::uint64_t match_position(unsigned h) const;
  Cycles counting_now() const;               // now, or the cycle the clock went off
  std::uint64_t position(unsigned h) const;  // clocks into the current period, now
  std::uint64_t count_at(unsigned h, std::uint64_t position) const;
  std::uint64_t prescaler_at(unsigned h, std::uint64_t position) const;

  void start(unsigned h, std::uint64_t position);
  void stop(unsigned h);
  void schedule(unsigned h);
  void schedule_match(unsigned h, Cycles period_start, Cycles from);
  void arm_timeout(unsigned h, Cycles when);
  void arm_match(unsigned h, Cycles when);
  void time_out(unsigned h, Cycles when);
  void check_mode(unsigned h);
  void update_irq();

  BoardContext& context_;
  bool wide_;
  unsigned index_;
  EventTracker events_;
  std::array<Half, 2> halves_{};
  std::array<IrqLine, 2> irq_lines_{};
  bool clock_running_ = true;
  Cycles gated_at_ = 0;  // the cycle the clock went off, while it is off
};

}  // namespace quorvel::sim

#endif
