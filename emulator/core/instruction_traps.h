// Instructions the core must look at just before they execute, because unicorn does not do
// what the Cortex-M4 does for them: a divide by zero while CCR.DIV_0_TRP is set, an unaligned
// access by an instruction that always needs alignment (LDRD/STRD, LDM/STM, exclusives, VFP
// loads and stores) or, while CCR.UNALIGN_TRP is set, by LDR/STR/LDRH/STRH, and MSR BASEPRI /
// BASEPRI_MAX (the core keeps only the implemented priority bits). Each translated block is
// decoded once for such sites. A site that matters under the current CCR ("live") is made the
// first instruction of its own translated block, so that the block boundary before it sees the
// registers it will use; blocks without live sites (every LDR/STR while the CCR traps are off)
// cost nothing. Instructions inside IT blocks are sites like any other: a translated block may
// start in the middle of an IT block (the core keeps ITSTATE in EPSR), and the boundary before
// the site decides from ITSTATE and the flags whether it executes at all (a condition-failed
// instruction never traps). Pure bookkeeping: the machine splits the blocks and raises the
// faults.
#ifndef QUORVEL_EMULATOR_CORE_INSTRUCTION_TRAPS_H
#define QUORVEL_EMULATOR_CORE_INSTRUCTION_TRAPS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/thumb_decode.h"

namespace quorvel::sim {

enum class TrapKind : std::uint8_t {
  Divide,        // SDIV/UDIV: faults on a zero divisor while CCR.DIV_0_TRP
  AlignAlways,   // faults when unaligned whatever CCR says
  AlignIfTrap,   // faults when unaligned while CCR.UNALIGN_TRP
  BasepriWrite,  // MSR BASEPRI or BASEPRI_MAX: the value written is masked afterwards
};

// One instruction to look at. The address accessed is R[base] + (R[index] << shift) + offset
// (no index register when `index` is kNoRegister); the divisor is R[base].
struct TrapSite {
  static constexpr std::uint8_t kNoRegister = 0xFF;
  std::uint32_t address = 0;
  TrapKind kind = TrapKind::AlignAlways;
  std::uint8_t alignment = 4;  // bytes
  std::uint8_t base = 0;
  std::uint8_t index = kNoRegister;
  std::uint8_t shift = 0;
  std::int32_t offset = 0;
  bool basepri_max = false;
  const char* what = "";  // instruction class, for the fault detail
};

// The trap sites of one block, from its bytes (exactly the translated size).
std::vector<TrapSite> FindTrapSites(std::uint32_t address, std::span<const std::uint8_t> bytes);

// True when the instruction about to execute under this xPSR does: outside an IT block, or its
// IT condition holds under the flags N, Z, C, V.
bool ConditionPasses(std::uint32_t xpsr);

// CCR bits that arm traps.
inline constexpr std::uint32_t kCcrUnalignTrp = 1u << 3;
inline constexpr std::uint32_t kCcrDiv0Trp = 1u << 4;

class InstructionTraps {
 public:
  using RegisterReader = std::function<std::uint32_t(unsigned reg)>;

  // Records the sites of a newly decoded block.
  void scan(const BlockInfo& block, std::span<const std::uint8_t> bytes);
  // True when the block holds a live site under `ccr`.
  bool has_live_site(const BlockInfo& block, std::uint32_t ccr) const;
  // The first live site after the block's first instruction: the block must be cut there.
  std::optional<std::uint32_t> cut_before(const BlockInfo& block, std::uint32_t ccr) const;
  // The live site at `address` (a block's first instruction), or nullptr.
  const TrapSite* live_site_at(std::uint32_t address, std::uint32_t ccr) const;

  // What the instruction at a site does under `ccr` with the registers it reads: the fault
  // it raises (CFSR bits and a detail), or nothing.
  struct Trap {
    std::uint32_t cfsr;
    std::string detail;
  };
  static std::optional<Trap> check(const TrapSite& site, std::uint32_t ccr,
                                   const RegisterReader& reg);

 private:
  static bool live(const TrapSite& site, std::uint32_t ccr);

  std::unordered_map<std::uint32_t, TrapSite> sites_;                        // by address
  std::unordered_map<const BlockInfo*, std::vector<std::uint32_t>> blocks_;  // site addresses
};

}  // namespace quorvel::sim

#endif
