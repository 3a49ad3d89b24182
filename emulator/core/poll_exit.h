// Which bits of what a polling loop reads decide whether it leaves: a dataflow pass over one
// round of a Poll block (loads, shifts, masks, compares, the conditional branch back), with the
// registers it does not write taken at their values now and literal loads read as constants.
// Invariants: `understood` only when every load's address is known and every instruction is
// one the pass follows (the others count as depending on all they read, never on less); the
// bits given for a read are a superset of those its exit can depend on.
#ifndef QUORVEL_EMULATOR_CORE_POLL_EXIT_H
#define QUORVEL_EMULATOR_CORE_POLL_EXIT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::sim {

// One load of the round and the bits of the value it loads that the exit may depend on.
struct PolledBits {
  std::uint32_t address = 0;
  unsigned size = 4;       // bytes: 1, 2 or 4
  std::uint32_t bits = 0;  // of the loaded value (zero-extended)
};

struct PollExit {
  bool understood = false;
  std::vector<PolledBits> reads;  // in the order of the round's loads
};

// Register r0-r14 at the start of the round.
using RegisterValue = std::function<std::uint32_t(unsigned reg)>;
// The value at an address that never changes (flash), else nullopt.
using ConstantMemory = std::function<std::optional<std::uint32_t>(std::uint32_t, unsigned size)>;

// `bytes` is the block at `address`, exactly as translated (a Poll loop branching to itself).
PollExit AnalysePollExit(std::uint32_t address, std::span<const std::uint8_t> bytes,
                         const RegisterValue& reg, const ConstantMemory& constant);

}  // namespace quorvel::sim

#endif
