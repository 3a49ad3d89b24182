// Exception bookkeeping of the Cortex-M4 (ARMv7-M B1.5): pending/active/enable state of every
// exception number, priorities with 3 implemented bits, PRIGROUP, level-sensitive IRQ lines and
// the choice of the exception to take. Pure logic with no CPU access, so it is unit-tested
// alone. Invariant: an exception is never pending and active for the same entry, except a
// level-sensitive IRQ re-pended while its handler runs.
#ifndef QUORVEL_EMULATOR_CORE_NVIC_H
#define QUORVEL_EMULATOR_CORE_NVIC_H

#include <array>
#include <cstdint>

namespace quorvel::sim {

namespace exc {
inline constexpr unsigned kReset = 1;
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kMemManage = 4;
inline constexpr unsigned kBusFault = 5;
inline constexpr unsigned kUsageFault = 6;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kDebugMonitor = 12;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;
inline constexpr unsigned kFirstIrq = 16;
}  // namespace exc

// Names for reports ("HardFault", "IRQ 14 (ADC0 SS0)" is left to the caller).
const char* ExceptionName(unsigned number);

class ExceptionState {
 public:
  static constexpr unsigned kIrqCount = 139;  // IRQ 0..138 (vectors 16..154)
  static constexpr unsigned kCount = exc::kFirstIrq + kIrqCount;
  static constexpr std::uint8_t kPriorityMask = 0xE0;  // 3 implemented priority bits
  static constexpr int kThreadPriority = 256;          // below every exception

  ExceptionState();

  bool pending(unsigned number) const { return pending_[number]; }
  bool active(unsigned number) const { return active_[number]; }
  void set_pending(unsigned number);
  void clear_pending(unsigned number);

  // IRQ enable (ISER/ICER). System exceptions are always enabled, except that the three
  // configurable faults follow SHCSR (see fault_enabled).
  bool irq_enabled(unsigned irq) const { return enabled_[irq]; }
  void set_irq_enabled(unsigned irq, bool enabled) { enabled_[irq] = enabled; }
  // Level of the device's interrupt line: while asserted and not active, the IRQ is pending.
  void set_irq_line(unsigned irq, bool asserted);
  bool irq_line(unsigned irq) const { return line_[irq]; }

  // Priority byte as the guest wrote it (low bits read as zero). Fixed for Reset/NMI/HardFault.
  std::uint8_t priority_byte(unsigned number) const { return priority_[number]; }
  void set_priority_byte(unsigned number, std::uint8_t value);
  void set_prigroup(unsigned prigroup) { prigroup_ = prigroup & 7u; }
  unsigned prigroup() const { return prigroup_; }
  void set_fault_enabled(unsigned number, bool enabled);
  bool fault_enabled(unsigned number) const;

  // Group (pre-emption) priority: -3, -2, -1 for the fixed ones, else the masked byte.
  int group_priority(unsigned number) const;
  // Execution priority from the active exceptions and the masks (B1.5.4).
  int execution_priority(bool primask, bool faultmask, std::uint8_t basepri) const;
  int active_priority() const;  // from active exceptions only
  // The pending, enabled exception with the highest priority (lowest number on ties), or 0.
  unsigned highest_pending() const;
  unsigned active_count() const;
  // Exception entry and return bookkeeping.
  void activate(unsigned number);
  void deactivate(unsigned number);
  bool is_enabled(unsigned number) const;

 private:
  std::array<bool, kCount> pending_{};
  std::array<bool, kCount> active_{};
  std::array<bool, kIrqCount> enabled_{};
  std::array<bool, kIrqCount> line_{};
  std::array<std::uint8_t, kCount> priority_{};
  std::array<bool, 3> fault_enabled_{};  // MemManage, BusFault, UsageFault
  unsigned prigroup_ = 0;
  unsigned pending_count_ = 0;  // entries of pending_ that are true, for a quick answer
  unsigned active_count_ = 0;   // entries of active_ that are true

  // The same as pending_, one bit per exception, so that a search visits only pending ones.
  std::array<std::uint64_t, (kCount + 63) / 64> pending_bits_{};

  void mark_pending(unsigned number, bool on) {
    if (pending_[number] != on) {
      pending_[number] = on;
      pending_count_ = on ? pending_count_ + 1 : pending_count_ - 1;
      pending_bits_[number / 64] ^= std::uint64_t{1} << (number % 64);
    }
  }
};

}  // namespace quorvel::sim

#endif
