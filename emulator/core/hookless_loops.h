// Delay loops (`subs rN, #1; bne .`) run inside unicorn without the block hook, for runs that
// execute them (--no-skip): the loop's translation is made while the hook's range leaves the
// loop's address out, so unicorn runs it and chains it to itself with no call per pass.
// Invariants: only passes that start before the next cycle needing attention (an event, a stop,
// the run's limit) run so, the counter being lowered for the run when the loop would go on
// longer; the passes are counted from the counter register once the next hooked block is
// entered or unicorn stops, never from the prediction; a run cut before the loop's own end
// leaves the counter and the flags as the executed passes left them, the core at the loop.
#ifndef QUORVEL_EMULATOR_CORE_HOOKLESS_LOOPS_H
#define QUORVEL_EMULATOR_CORE_HOOKLESS_LOOPS_H

#include <cstdint>

#include "core/cpu.h"
#include "core/thumb_decode.h"
#include "core/virtual_clock.h"

namespace quorvel::sim {

class HooklessLoops {
 public:
  // Fewer passes are not worth what a run costs: the loop's translation dropped and made twice,
  // measured at 15-60 microseconds (more where many blocks share the loop's page), against
  // about 7 ns a pass saved.
  static constexpr std::uint64_t kMinPasses = 8192;
  // At most this many passes in one run, so that whatever looks at the core between block
  // boundaries (a stop asked for from another thread) waits a few milliseconds at most.
  static constexpr std::uint64_t kMaxPasses = std::uint64_t{1} << 22;

  explicit HooklessLoops(Cpu& cpu) : cpu_(cpu) {}
  HooklessLoops(const HooklessLoops&) = delete;
  HooklessLoops& operator=(const HooklessLoops&) = delete;

  // `block_hook` is the one block hook, installed over every address, after every hook of the
  // machine's own: a hook added later (a test's probe, a fault injector) rules hookless runs out.
  void use_hook(uc_hook block_hook);
  // False when runs are ruled out for good (this unicorn's hook record is not understood).
  bool available() const { return available_; }
  bool active() const { return loop_ != nullptr; }

  // At the entry of the delay loop `loop`, whose pass starting at cycle `start` has been
  // counted: lets the passes after it that start before `attention` run without the hook, when
  // at least kMinPasses do. True when a run began.
  bool begin(const BlockInfo& loop, Cycles start, Cycles attention);

  struct Ran {
    const BlockInfo* loop;
    std::uint64_t passes;  // passes run after the first, each after a taken branch
    // The run was cut before the loop's end and the core was past it: it now goes on at the
    // loop's start (PC written), where the next pass begins.
    bool back_to_loop;
  };
  // Ends the run at `pc`: the first hooked block entered since, or where unicorn stopped.
  Ran finish(std::uint32_t pc);

  // Passes run without the hook, in total.
  std::uint64_t passes_run() const { return passes_run_; }

 private:
  int counter_register() const;

  Cpu& cpu_;
  uc_hook hook_ = 0;
  std::size_t own_hooks_ = 0;
  bool available_ = false;
  const BlockInfo* loop_ = nullptr;
  std::uint32_t counter_ = 0;  // the counter before the first pass
  std::uint32_t written_ = 0;  // the counter the run started from (counter_ unless cut)
  std::uint64_t passes_run_ = 0;
};

}  // namespace quorvel::sim

#endif
