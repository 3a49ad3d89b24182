// The stack high-water mark and the first overflow below the stack region, measured from SP
// without any memory hook: the run loop reports the lowest SP each SP-moving block reached
// (its SP at the next block boundary less the block's decoded dip) and every exception frame.
// The figure is how deep SP went, which is what a stack must hold (writes below SP are not
// stack use). The overflow is reported once.
#ifndef QUORVEL_EMULATOR_CORE_STACK_WATCH_H
#define QUORVEL_EMULATOR_CORE_STACK_WATCH_H

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel::sim {

class StackWatch {
 public:
  // The first stack address below the region: the address, the PC given with it (the start of
  // the block that went there, or for a frame the interrupted PC), SP, and whether it was an
  // exception frame.
  using OverflowHandler =
      std::function<void(std::uint32_t address, std::uint32_t pc, std::uint32_t sp, bool frame)>;

  // Watches [low, high); does nothing for an empty range.
  void watch(std::uint32_t low, std::uint32_t high);
  bool watching() const { return high_ != 0; }

  // The block starting at `pc` took the stack down to `lowest`; SP is now `sp`.
  void reached(std::uint32_t lowest, std::uint32_t pc, std::uint32_t sp);
  // An exception frame written at `frame` for an interrupt taken at `return_address`.
  void frame(std::uint32_t frame, std::uint32_t return_address);

  void reset_low_water() { low_water_ = kNone; }
  std::optional<std::uint32_t> low_water() const;

  OverflowHandler on_overflow;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  void overflow(std::uint32_t address, std::uint32_t pc, std::uint32_t sp, bool frame);

  std::uint32_t low_ = 0, high_ = 0;
  std::uint32_t low_water_ = kNone;
  bool overflow_reported_ = false;
};

}  // namespace quorvel::sim

#endif
