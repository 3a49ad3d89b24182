// The stack high-water mark and the first write below the stack region. Fed with stores into
// SRAM up to the top of the region and with exception frames; a store below the region is a
// push past the bottom only if it lies at or above SP once its instruction has moved SP, so
// such stores wait to be judged against SP at the next block boundary. The overflow is
// reported once.
#ifndef QUORVEL_EMULATOR_CORE_STACK_WATCH_H
#define QUORVEL_EMULATOR_CORE_STACK_WATCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::sim {

class StackWatch {
 public:
  // A write below the region: the address, the PC given with it (a block start, or for a frame
  // the interrupted PC), SP, and whether it was an exception frame.
  using OverflowHandler =
      std::function<void(std::uint32_t address, std::uint32_t pc, std::uint32_t sp, bool frame)>;

  // Watches [low, high); does nothing for an empty range.
  void watch(std::uint32_t low, std::uint32_t high);
  bool watching() const { return high_ != 0; }
  std::uint32_t high() const { return high_; }

  // A guest store at `address`; `pc` is asked for only when it is needed for the report.
  template <typename PcSource>
  void store(std::uint32_t address, PcSource&& pc) {
    if (address >= low_water_) {
      return;
    }
    if (address >= low_) {
      low_water_ = address;
      return;
    }
    below_.push_back(address);
    if (!overflow_reported_) {
      below_pcs_.push_back(pc());
    }
  }
  // Stores below the region wait for judge().
  bool has_unjudged() const { return !below_.empty(); }
  void judge(std::uint32_t sp);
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
  std::vector<std::uint32_t> below_;      // stores below the region, judged at the next boundary
  std::vector<std::uint32_t> below_pcs_;  // the PC of each of them
  bool overflow_reported_ = false;
};

}  // namespace quorvel::sim

#endif
