// One watchdog timer: WDT0 counts the system clock, WDT1 the 16 MHz PIOSC. The 32-bit counter
// starts from LOAD once CTL.INTEN is set (which only a reset clears again) and counts down; at 0
// the first time-out sets RIS and reloads from LOAD; a second time-out while RIS is still set
// resets the chip when CTL.RESEN is set (RESC then says WDT0 or WDT1). Writing ICR clears RIS
// and reloads, writing LOAD reloads. LOCK: the key 0x1ACCE551 unlocks, any other value locks;
// locked, writes to LOAD, CTL and ICR are ignored (a warning) and LOCK reads 1. WDT1's CTL.WRC
// (bit 31) reads 0 from each write until the write has crossed into the PIOSC domain.
//   MMIO:       WDT0 0x40000000, WDT1 0x40001000, 4 KB each.
//   Interrupt:  IRQ 18, shared by both (asserted while either's MIS is set).
//   The count stands still while RCGCWD gates the watchdog's clock off (set_clock_running()).
//   Not modelled: the NMI interrupt type (CTL.INTTYPE: the time-out raises IRQ 18 all the same;
//   reported once); counting while a debugger halts the core (virtual time stands still then,
//   as if TEST.STALL were set); WDT1's writes take effect at once, only WRC shows the delay.
//   Unconfirmed: time-outs LOAD clocks apart (no extra clock for the reload; a LOAD of 0 times
//   out at once, then every clock), the WRC delay (kWriteCompletePioscClocks), the ID values.
// Invariants: state changes only in register writes and scheduled events; VALUE moves with time
// and is marked so; across a change of the system clock WDT1 keeps its PIOSC count to within one
// PIOSC clock (clock_changed()).
#ifndef QUORVEL_EMULATOR_MODELS_WATCHDOG_MODEL_H
#define QUORVEL_EMULATOR_MODELS_WATCHDOG_MODEL_H

#include <cstdint>
#include <optional>

#include "models/event_tracker.h"
#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class WatchdogModel final : public RegisterDevice {
 public:
  static constexpr unsigned kIrq = 18;
  static constexpr std::uint32_t kUnlockKey = 0x1ACCE551;
  static constexpr std::uint32_t kPioscHz = 16'000'000;
  // PIOSC clocks from a write to WDT1 until CTL.WRC reads 1 again (unconfirmed).
  static constexpr std::uint32_t kWriteCompletePioscClocks = 4;

  static std::uint32_t Base(unsigned index) { return 0x40000000u + 0x1000u * index; }

  // `irq` is the line both watchdogs share; this one drives its source `index` of it.
  WatchdogModel(BoardContext& context, unsigned index, SharedIrqLine& irq);

  bool clocked() const override;
  // Once counting, it may reset the chip (RESEN may be set later, and only a reset stops it).
  bool may_reset_chip() const override { return counting_; }
  unsigned index() const { return index_; }
  bool counting() const { return counting_; }

  // Back to the reset state (a system reset, or the SRWD bit of this watchdog).
  void reset();
  // The system clock changed frequency: WDT1 keeps its PIOSC schedule (WDT0 counts cycles).
  void clock_changed();
  // RCGCWD turned this watchdog's clock on or off (on until the board says otherwise).
  void set_clock_running(bool on);

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  std::uint64_t source_hz() const;  // of the counter, at the anchor's system clock
  std::uint64_t ticks_since_anchor() const;
  std::uint32_t count_now() const;
  // Counts from `from` again (held there while INTEN is clear).
  void reload(std::uint32_t from, bool at_time_out = false);
  void schedule();
  void time_out();
  void begin_write();
  void update_irq();

  BoardContext& context_;
  unsigned index_;
  SharedIrqLine& irq_;
  EventTracker events_;
  bool counting_ = false;
  bool locked_ = false;
  bool clock_running_ = true;
  std::uint32_t count_from_ = 0xFFFFFFFF;  // the count at the last reload (or the held value)
  Cycles anchor_cycle_ = 0;                // cycle of the last reload or re-anchoring
  std::uint64_t anchor_ticks_ = 0;         // clocks counted since the reload, at the anchor
  std::uint64_t anchor_hz_ = 0;            // system clock since the anchor
  bool minimum_one_tick_ = false;          // a reload at a time-out waits at least one clock
  std::optional<EventTracker::Handle> timeout_event_;
  std::optional<EventTracker::Handle> write_event_;
};

}  // namespace quorvel::sim

#endif
