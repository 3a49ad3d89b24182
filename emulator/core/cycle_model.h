// The cycle model of the virtual clock, in one place. Every count in the emulator derives
// from these rules, and the tests pin them.
//
//  - Each executed instruction costs 1 cycle, including condition-failed ones inside IT blocks.
//  - A branch that is taken (any instruction that writes PC and changes the flow) costs 1 more.
//    So the delay loop `subs r0, #1; bne` costs 3 cycles per round and 2 for the final round.
//  - Exception entry and return cost nothing beyond the instructions they run.
//  - WFI and an idle `b .` in thread mode let time pass to the next event.
//  - Time advances in whole blocks of translated code: an event falls due at an instruction
//    boundary but is delivered at the first block boundary at or after its time; the event's
//    own callbacks still see their exact due time. An MMIO access is stamped with the cycle of
//    the instruction that makes it.
#ifndef QUORVEL_EMULATOR_CORE_CYCLE_MODEL_H
#define QUORVEL_EMULATOR_CORE_CYCLE_MODEL_H

#include <cstdint>

namespace quorvel::sim::cycle_model {

inline constexpr std::uint64_t kPerInstruction = 1;
inline constexpr std::uint64_t kPerTakenBranch = 1;
inline constexpr std::uint64_t kExceptionEntry = 0;
inline constexpr std::uint64_t kExceptionReturn = 0;

}  // namespace quorvel::sim::cycle_model

#endif
