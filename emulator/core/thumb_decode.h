// Decodes Thumb-2 code once per translated block: instruction count, the kind of the final
// branch, floating-point instructions, memory-access instructions and busy-wait loop shapes.
// Pure functions over bytes; knows nothing of unicorn. A block that cannot be proven
// side-effect free is never classified as a skippable loop.
#ifndef QUORVEL_EMULATOR_CORE_THUMB_DECODE_H
#define QUORVEL_EMULATOR_CORE_THUMB_DECODE_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::sim {

// One decoded instruction.
struct ThumbInsn {
  std::uint8_t length = 2;      // 2 or 4 bytes
  bool writes_pc = false;       // any branch, BX, POP {pc}, LDR pc, TBB/TBH, MOV/ADD pc
  bool unconditional = false;   // a direct branch that always goes (B, BL) outside IT
  bool has_target = false;      // direct branch with a known target
  std::uint8_t condition = 14;  // condition code of a B<cond> (14 = always)
  std::uint32_t target = 0;
  bool floating_point = false;  // coprocessor 10/11 space (needs CPACR access)
  bool memory = false;          // load or store of data
  bool store = false;           // writes memory
  bool it = false;              // IT instruction
  bool wait_hint = false;       // WFI or WFE
  // Dataflow for loop analysis: registers read and written (bit 16 = APSR flags). Valid only
  // when `loop_safe`: a plain ALU op, compare, load without write-back, or conditional branch.
  bool loop_safe = false;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

inline constexpr std::uint32_t kFlagsBit = 1u << 16;

// What an instruction does to SP. `writes` with `known`: SP moves by `delta` bytes (PUSH, POP,
// ADD/SUB SP with an immediate, write-back through SP); `writes` without `known`: SP gets a
// value only the run knows (MOV SP, LDR SP, MSR MSP/PSP, SUB SP with a register). Encodings
// that are not understood are taken to write SP unknown when their destination field is SP.
// `stores`: it stores through SP with an immediate offset, the lowest byte written lying
// `store_offset` bytes from SP before the instruction.
struct StackEffect {
  bool writes = false;
  bool known = true;
  std::int32_t delta = 0;
  bool stores = false;
  std::int32_t store_offset = 0;
};
StackEffect DecodeStackEffect(std::uint16_t hw1, std::uint16_t hw2);

// The 32-bit constant of a Thumb-2 modified immediate (ThumbExpandImm, ARMv7-M A5.3.2): the
// replicated-byte forms and the rotated 8-bit forms, from the i:imm3:imm8 fields of both halfwords.
std::uint32_t ExpandImm(std::uint16_t hw1, std::uint16_t hw2);

// True when the first halfword starts a 32-bit instruction.
constexpr bool IsWideThumb(std::uint16_t hw1) {
  const unsigned top = hw1 >> 11;
  return top == 0x1D || top == 0x1E || top == 0x1F;
}

// Decodes the instruction at `address`; `hw2` is ignored for 16-bit instructions.
ThumbInsn DecodeThumb(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2);

enum class LoopKind : std::uint8_t {
  None,
  // `subs rN, #1; bne <self>`: a delay loop, skipped by advancing rN and the clock.
  CountDown,
  // A loop whose iteration only loads, computes from what it loaded and branches back to its
  // own start: it repeats identically until memory or an MMIO register changes.
  Poll,
  // `b .`, or an unconditional branch to itself after instructions that only compute the
  // same register values each round (`nop; b`): spins for ever, identically (a parked handler
  // in handler mode, an idle loop in thread mode).
  SelfBranch,
};

// Everything the run loop needs to know about one translated block.
// The fields the run loop reads for every block come first, together in one cache line.
struct BlockInfo {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t instructions = 0;
  std::uint32_t fallthrough = 0;  // address after the last instruction
  bool ends_in_branch = false;    // last instruction may write PC
  bool always_taken = false;      // ...and always does
  // The next block address at which the final branch was not taken; odd (never a block
  // address) when it is always taken.
  std::uint32_t not_taken_at = 0;
  // Set by the run loop, not the decoder: the block needs the slow path on every entry.
  bool needs_attention = false;
  // Set by the run loop: the block needs the slow path when it follows itself (a polling loop
  // is skipped, or found endless, only once it has gone round).
  bool attention_when_repeated = false;
  // Set by the run loop with needs_attention: a live instruction trap site is in the block or
  // at its start, so the boundary before it must look at the traps.
  bool trap_site = false;
  // Set by the run loop: a delay loop that may run inside unicorn without the block hook
  // (core/hookless_loops.h); its entry from elsewhere takes the slow path, where that is decided.
  bool hookless_loop = false;
  // Set by the run loop from the three above, for the per-block fast path: the entry needs
  // on_block, indexed by whether the block follows itself (1) or is entered from elsewhere (0).
  std::array<bool, 2> slow_entry{};
  // Set by the run loop: the slow path has more to look at in this block than events,
  // exceptions and stops (a trap site, FP access, a step, a loop).
  bool block_checks = false;
  int first_fp_index = -1;  // index of the first FP instruction, or -1
  LoopKind loop = LoopKind::None;
  // An unconditional branch to its own start after register-only instructions (no memory
  // access, no SP or PC write): it never leaves, though it may count (a park in a handler).
  bool endless = false;
  std::uint8_t loop_register = 0;  // CountDown: the counter register
  // Stack use: `stores_to_stack` when the block stores through SP; the lowest address it
  // writes so lies `stack_store_low` bytes from SP at its end (negative: below it). Counted
  // from the last instruction that gave SP an unknown or conditional value.
  bool stores_to_stack = false;
  std::int32_t stack_store_low = 0;
  std::vector<std::uint32_t> insn_offsets;  // byte offset of each instruction from `address`
  // Indexes of the load/store instructions that may reach a peripheral, in order; the run loop
  // stamps the n-th peripheral access of a block run with the n-th entry's cycle. Those at SP
  // or PC plus a constant (literal pool, stack) are left out. What remains inexact: an access
  // through another register is listed even when it goes to flash or SRAM, so a peripheral
  // access after one in the same block is stamped with the cycle of an earlier entry.
  std::vector<std::uint16_t> memory_insns;
};

// Decodes the block at `address` from its bytes (exactly the translated size).
BlockInfo DecodeBlock(std::uint32_t address, std::span<const std::uint8_t> bytes);

}  // namespace quorvel::sim

#endif
