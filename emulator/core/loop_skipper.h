// Skips side-effect-free busy-wait loops ahead in time: `b .`, `subs rN, #1; bne` delay loops,
// and polling loops that only load, compare and branch back. A polling loop is skipped only
// when it has just gone round once with nothing the CPU or the host changed in between and its
// register reads, repeated from the host side, give what that round read; so a skipped run and
// an executed one end at the same cycle. It records the reads without side effects of the
// latest block that made any (the polled-read capture) for that comparison.
#ifndef QUORVEL_EMULATOR_CORE_LOOP_SKIPPER_H
#define QUORVEL_EMULATOR_CORE_LOOP_SKIPPER_H

#include <array>
#include <cstdint>
#include <optional>

#include "core/counting_diagnostics.h"
#include "core/cpu.h"
#include "core/thumb_decode.h"
#include "core/virtual_clock.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class LoopSkipper {
 public:
  // `cpu` holds the counter register of delay loops; `diagnostics` is the sink the device
  // models report to (a read that reported anything is never repeated from the host).
  LoopSkipper(Cpu& cpu, const CountingDiagnostics& diagnostics)
      : cpu_(cpu), diagnostics_(diagnostics) {}

  // Something a polling loop could observe changed at `now`: a register write, a FIFO read,
  // an exception entry or return, a host write to memory.
  void note_change(Cycles now) { changed_at_ = now; }
  // The cycle of the latest change noted (moves with every one).
  Cycles changed_at() const { return changed_at_; }
  // Notes a change when the host wrote guest memory since the last look.
  void note_host_writes(Cycles now) {
    if (cpu_.host_writes() != host_writes_seen_) {
      host_writes_seen_ = cpu_.host_writes();
      note_change(now);
    }
  }
  // Forgets host writes made so far (the run starts; note_change covers them).
  void sync_host_writes() { host_writes_seen_ = cpu_.host_writes(); }

  // A register read by the run of `block` that started at `block_start`, made on the device;
  // reads with side effects are changes, the others are captured.
  // Inline: it is on every guest read of a peripheral.
  std::uint32_t read(MmioDevice& device, std::uint32_t offset, unsigned size,
                     const BlockInfo* block, Cycles block_start, Cycles now) {
    const std::uint64_t reported = diagnostics_.count();
    const MmioDevice::ObservedRead read = device.read_observed(offset, size);
    if (read.side_effects) {
      note_change(now);
      return read.value;
    }
    if (polled_block_ != block || polled_start_ != block_start) {
      polled_block_ = block;
      polled_start_ = block_start;
      polled_count_ = 0;
      polled_repeatable_ = true;
    }
    if (polled_count_ < polled_.size() && diagnostics_.count() == reported) {
      polled_[polled_count_++] = PolledRead{&device, offset, size, read.value};
    } else {
      polled_repeatable_ = false;
    }
    return read.value;
  }

  struct Advance {
    std::uint64_t instructions = 0;
    Cycles cycles = 0;
  };
  // How far the loop `block`, about to run at `now`, moves towards `target` without running.
  // `prev` is the block that ran up to this boundary and `prev_start` its start cycle;
  // `events_ran` says whether events ran at this boundary. A delay loop's counter register is
  // advanced here. nullopt: the block must run. `repeats`, when given, holds the answer of
  // poll_repeats for this boundary once some caller has asked (the endless-wait check asks the
  // same question): it is used when known, and kept there when computed.
  std::optional<Advance> skip(const BlockInfo& block, Cycles now, Cycles target,
                              const BlockInfo* prev, Cycles prev_start, bool events_ran,
                              std::optional<bool>* repeats = nullptr);

  // A polling loop repeats identically: it has just gone round once (`prev` is the loop, run
  // from `prev_start`) with nothing the CPU did in between, and its register reads, repeated
  // now from the host side, give what that round read. Each call repeats those reads, but for
  // those of registers that hold until an event (MmioDevice::holds_until_event) when no event
  // ran at this boundary: they would give the same.
  bool poll_repeats(const BlockInfo& block, const BlockInfo* prev, Cycles prev_start,
                    bool events_ran) const;
  // poll_repeats, asked once per boundary through `repeats` (see skip).
  bool poll_repeats(const BlockInfo& block, const BlockInfo* prev, Cycles prev_start,
                    bool events_ran, std::optional<bool>* repeats) const {
    if (repeats == nullptr) {
      return poll_repeats(block, prev, prev_start, events_ran);
    }
    if (!*repeats) {
      *repeats = poll_repeats(block, prev, prev_start, events_ran);
    }
    return **repeats;
  }

  struct PolledRead {
    MmioDevice* device;
    std::uint32_t offset;
    unsigned size;
    std::uint32_t value;
  };
  // The first register read of the run of `block` that started at `start`, if it made one.
  std::optional<PolledRead> polled(const BlockInfo& block, Cycles start) const {
    if (polled_block_ != &block || polled_start_ != start || polled_count_ == 0) {
      return std::nullopt;
    }
    return polled_[0];
  }

 private:
  Cpu& cpu_;
  const CountingDiagnostics& diagnostics_;
  // The cycle of the latest change a polling loop could observe; a block that started at or
  // after it saw no such change. Events do not count: the reads are repeated instead.
  Cycles changed_at_ = 0;
  std::uint64_t host_writes_seen_ = 0;

  static constexpr std::size_t kMaxPolledReads = 4;
  std::array<PolledRead, kMaxPolledReads> polled_{};
  std::size_t polled_count_ = 0;
  bool polled_repeatable_ = true;  // false when one did not fit or reported a diagnostic
  const BlockInfo* polled_block_ = nullptr;
  Cycles polled_start_ = 0;  // start cycle of the run that made them
};

}  // namespace quorvel::sim

#endif
