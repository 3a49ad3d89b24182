// Trap-site decoding and checks (see instruction_traps.h). Encodings follow the ARMv7-M
// Architecture Reference Manual, A5.2 and A5.3; alignment rules follow A3.2.1 (only LDR, STR,
// LDRH, STRH, LDRSH and their T forms may be unaligned, and only while UNALIGN_TRP is clear).
// Accesses based on SP or PC with a word-multiple offset are always aligned here (SP keeps
// bits 1:0 zero, literal addresses are word-aligned) and are not sites.
#include "core/instruction_traps.h"

#include <array>
#include <cstdio>

#include "core/system_control_space.h"

namespace quorvel::sim {
namespace {

constexpr std::uint8_t kSp = 13, kPc = 15;
constexpr std::uint32_t kSysmBasepri = 17, kSysmBasepriMax = 18;

std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// The index stays at kNoRegister and the shift at 0, so register-offset callers fill them in
// afterwards. The text pointer is kept as given and must outlive the site, as string literals do.
TrapSite Align(std::uint32_t address, TrapKind kind, std::uint8_t alignment, unsigned base,
               const char* what, std::int32_t offset = 0) {
  TrapSite site;
  site.address = address;
  site.kind = kind;
  site.alignment = alignment;
  site.base = static_cast<std::uint8_t>(base);
  site.offset = offset;
  site.what = what;
  return site;
}

std::optional<TrapSite> Narrow(std::uint32_t address, std::uint16_t hw) {
  const unsigned rn = (hw >> 3) & 7u;
  if ((hw >> 12) == 0x6) {  // LDR/STR (immediate, word): imm5 * 4 keeps the alignment
    // The offset can stay 0 because a multiple of 4 does not change the remainder: a base of
    // 0x20000002 with #8 leaves 2 either way.
    return Align(address, TrapKind::AlignIfTrap, 4, rn, "LDR/STR");
  }
  if ((hw >> 12) == 0x8) {  // LDRH/STRH (immediate): imm5 * 2
    return Align(address, TrapKind::AlignIfTrap, 2, rn, "LDRH/STRH");
  }
  if ((hw >> 12) == 0x5) {  // load/store register offset
    // Values 2, 3 and 6 are byte accesses, which cannot be unaligned, so their alignment stays 0
    // and they give no site. For example 0x5888, LDR r0, [r1, r2], has opb 4, base 1 and index 2.
    const unsigned opb = (hw >> 9) & 7u;
    std::uint8_t alignment = 0;
    if (opb == 0 || opb == 4) {
      alignment = 4;  // STR, LDR
    } else if (opb == 1 || opb == 5 || opb == 7) {
      alignment = 2;  // STRH, LDRH, LDRSH
    }
    if (alignment == 0) {
      return std::nullopt;
    }
    TrapSite site = Align(address, TrapKind::AlignIfTrap, alignment, rn,
                          alignment == 4 ? "LDR/STR" : "LDRH/STRH");
    site.index = static_cast<std::uint8_t>((hw >> 6) & 7u);
    return site;
  }
  if ((hw >> 12) == 0xC) {  // LDM/STM (narrow)
    // The base sits in bits 10:8 here, not in bits 5:3 as in the forms above.
    return Align(address, TrapKind::AlignAlways, 4, (hw >> 8) & 7u, "LDM/STM");
  }
  return std::nullopt;
}

std::optional<TrapSite> Wide(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = hw1 & 0xFu;
  // The mask leaves out bit 5, which tells UDIV from SDIV. FB91 F0F2, SDIV r0, r1, r2, matches and
  // gives base 2.
  if ((hw1 & 0xFFD0u) == 0xFB90u && (hw2 & 0xF0F0u) == 0xF0F0u) {
    // SDIV (FB9n) and UDIV (FBBn)
    TrapSite site;
    site.address = address;
    site.kind = TrapKind::Divide;
    // The divisor is what decides the fault, so Rm is kept as the base and the dividend in rn is
    // dropped.
    site.base = static_cast<std::uint8_t>(hw2 & 0xFu);
    site.what = (hw1 & 0x0020u) != 0 ? "UDIV" : "SDIV";
    return site;
  }
  if ((hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xFF00u) == 0x8800u &&
      ((hw2 & 0xFFu) == kSysmBasepri || (hw2 & 0xFFu) == kSysmBasepriMax)) {
    TrapSite site;
    site.address = address;
    site.kind = TrapKind::BasepriWrite;
    site.base = static_cast<std::uint8_t>(rn);
    site.basepri_max = (hw2 & 0xFFu) == kSysmBasepriMax;
    site.what = site.basepri_max ? "MSR BASEPRI_MAX" : "MSR BASEPRI";
    return site;
  }
  // This filter must follow the divide and MSR tests, where rn is a dividend or a source value and
  // not an address.
  if (rn == kSp || rn == kPc) {
    // SP-based multiple and doubleword accesses have word-multiple offsets; literal loads are
    // word-aligned. Single loads and stores from SP with any offset are still checked below.
    if ((hw1 & 0xFE00u) != 0xF800u) {
      return std::nullopt;
    }
  }
  // Bits 11:9 of the second halfword equal to 101 select coprocessors 10 and 11, the
  // floating-point unit.
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {
    const unsigned top = hw1 & 0xFE00u;
    // EC4x and EC5x move two core registers to or from the FPU and touch no memory, so they are
    // left out along with the data-processing encodings.
    if ((top == 0xEC00u || top == 0xED00u) && (hw1 & 0xFFE0u) != 0xEC40u) {
      return Align(address, TrapKind::AlignAlways, 4, rn, "VLDR/VSTR/VLDM/VSTM");
    }
    return std::nullopt;
  }
  if ((hw1 & 0xFE40u) == 0xE800u) {  // LDM/STM (wide)
    return Align(address, TrapKind::AlignAlways, 4, rn, "LDM/STM");
  }
  if ((hw1 & 0xFE40u) == 0xE840u) {
    // With P and W both clear, this encoding space holds the exclusives and table branches
    // instead, told apart below.
    if ((hw1 & 0x0120u) != 0) {  // P or W: LDRD/STRD (immediate), imm8 * 4
      return Align(address, TrapKind::AlignAlways, 4, rn, "LDRD/STRD");
    }
    if ((hw1 & 0xFFE0u) == 0xE840u) {  // LDREX/STREX, imm8 * 4
      return Align(address, TrapKind::AlignAlways, 4, rn, "LDREX/STREX");
    }
    const unsigned op3 = (hw2 >> 4) & 0xFu;
    if ((hw1 & 0xFFE0u) == 0xE8C0u && op3 == 5) {  // LDREXH/STREXH
      return Align(address, TrapKind::AlignAlways, 2, rn, "LDREXH/STREXH");
    }
    return std::nullopt;  // TBB/TBH, LDREXB/STREXB
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // load/store single (wide)
    const unsigned size = (hw1 >> 5) & 3u;
    const unsigned rt = hw2 >> 12;
    if (size == 0 || size == 3 || rn == kPc) {
      return std::nullopt;  // bytes, undefined, literals
    }
    const bool load = ((hw1 >> 4) & 1u) != 0;
    if (load && size == 1 && rt == kPc) {
      return std::nullopt;  // memory hints
    }
    const std::uint8_t alignment = size == 2 ? 4 : 2;
    TrapSite site = Align(address, TrapKind::AlignIfTrap, alignment, rn,
                          alignment == 4 ? "LDR/STR" : "LDRH/STRH");
    if ((hw1 & 0x0080u) != 0) {
      // Unlike the narrow forms, this offset is not scaled and can break the alignment itself: a
      // word access at base 0x20000000 with #2 is unaligned, so it must be kept.
      site.offset = static_cast<std::int32_t>(hw2 & 0xFFFu);  // imm12
    } else if ((hw2 & 0x0800u) != 0) {
      const bool pre = (hw2 & 0x0400u) != 0;
      const bool up = (hw2 & 0x0200u) != 0;
      const auto imm8 = static_cast<std::int32_t>(hw2 & 0xFFu);
      // A second halfword of 0x1C04 has P set and U clear, giving an offset of -4.
      site.offset = pre ? (up ? imm8 : -imm8) : 0;  // post-indexed: the base itself
    } else if ((hw2 & 0x0FC0u) == 0) {
      site.index = static_cast<std::uint8_t>(hw2 & 0xFu);
      site.shift = static_cast<std::uint8_t>((hw2 >> 4) & 3u);
    } else {
      return std::nullopt;
    }
    // SP is a multiple of 4, so the offset alone settles alignment: a halfword at [SP, #6] is
    // dropped, a word at [SP, #6] stays. With an index register the answer depends on its value,
    // so the site is kept.
    if (rn == kSp && site.index == TrapSite::kNoRegister && site.offset % alignment == 0) {
      return std::nullopt;
    }
    return site;
  }
  return std::nullopt;
}

}  // namespace

// Walks the bytes from the start in instruction steps, so `address` must be an instruction
// boundary. Sites come out in ascending address order, which cut_before relies on to find the
// first one.
std::vector<TrapSite> FindTrapSites(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::vector<TrapSite> sites;
  std::size_t offset = 0;
  while (offset + 2 <= bytes.size()) {
    const auto hw1 = static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    const auto pc = static_cast<std::uint32_t>(address + offset);
    std::optional<TrapSite> site;
    if (IsWideThumb(hw1)) {
      if (offset + 4 > bytes.size()) {
        // A wide instruction whose second halfword lies beyond the bytes cannot be decoded, so the
        // walk ends there.
        break;
      }
      const auto hw2 = static_cast<std::uint16_t>(bytes[offset + 2] | bytes[offset + 3] << 8);
      site = Wide(pc, hw1, hw2);
      offset += 4;
    } else {
      site = Narrow(pc, hw1);
      offset += 2;
    }
    if (site) {
      sites.push_back(*site);
    }
  }
  return sites;
}

bool ConditionPasses(std::uint32_t xpsr) {
  // ITSTATE is EPSR[15:10] (IT[7:2]) and EPSR[26:25] (IT[1:0]); IT[3:0] zero: no IT block.
  const std::uint32_t it = ((xpsr >> 8) & 0xFCu) | ((xpsr >> 25) & 0x3u);
  const std::uint32_t cond = it >> 4;
  // Conditions 14 and 15 must leave here, since they would index past the seven entries below.
  if ((it & 0xFu) == 0 || (cond >> 1) == 7) {
    return true;  // outside an IT block, or AL
  }
  const bool n = (xpsr & (1u << 31)) != 0, z = (xpsr & (1u << 30)) != 0,
             c = (xpsr & (1u << 29)) != 0, v = (xpsr & (1u << 28)) != 0;
  // EQ, CS, MI, VS, HI, GE, GT; the odd condition codes are their negations.
  const std::array<bool, 7> holds = {z, c, n, v, c && !z, n == v, n == v && !z};
  // An odd condition inverts its entry. With xPSR 0x01001800, ITSTATE is 0x18 and the condition 1
  // (NE): Z is clear, so holds[0] is false and the instruction executes.
  return holds[cond >> 1] != ((cond & 1u) != 0);
}

// Blocks are keyed by their address in memory, so a BlockInfo must stay in place while it is
// looked up. A block without sites gets no entry, and every address listed for a block is also put
// in sites_, so the at() lookups find it.
void InstructionTraps::scan(const BlockInfo& block, std::span<const std::uint8_t> bytes) {
  std::vector<TrapSite> found = FindTrapSites(block.address, bytes);
  if (found.empty()) {
    return;
  }
  std::vector<std::uint32_t>& addresses = blocks_[&block];
  for (const TrapSite& site : found) {
    addresses.push_back(site.address);
    sites_.insert_or_assign(site.address, site);
  }
}

bool InstructionTraps::live(const TrapSite& site, std::uint32_t ccr) {
  switch (site.kind) {
    case TrapKind::Divide:
      return (ccr & kCcrDiv0Trp) != 0;
    case TrapKind::AlignIfTrap:
      return (ccr & kCcrUnalignTrp) != 0;
    case TrapKind::AlignAlways:
    case TrapKind::BasepriWrite:
      return true;
  }
  return false;
}

bool InstructionTraps::has_live_site(const BlockInfo& block, std::uint32_t ccr) const {
  const auto found = blocks_.find(&block);
  if (found == blocks_.end()) {
    return false;
  }
  for (const std::uint32_t address : found->second) {
    if (live(sites_.at(address), ccr)) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> InstructionTraps::cut_before(const BlockInfo& block,
                                                          std::uint32_t ccr) const {
  const auto found = blocks_.find(&block);
  if (found == blocks_.end()) {
    return std::nullopt;
  }
  for (const std::uint32_t address : found->second) {
    // A live site at the block's own start needs no cut, as a block boundary already precedes it.
    if (address != block.address && live(sites_.at(address), ccr)) {
      return address;
    }
  }
  return std::nullopt;
}

// Looks in the sites of all scanned blocks, so it also finds a site that was first decoded in the
// middle of a longer block.
const TrapSite* InstructionTraps::live_site_at(std::uint32_t address, std::uint32_t ccr) const {
  const auto found = sites_.find(address);
  return found != sites_.end() && live(found->second, ccr) ? &found->second : nullptr;
}

// ITSTATE is not considered here: the caller must ask ConditionPasses first, or a skipped
// instruction would be reported as faulting.
std::optional<InstructionTraps::Trap> InstructionTraps::check(const TrapSite& site,
                                                              std::uint32_t ccr,
                                                              const RegisterReader& reg) {
  if (!live(site, ccr)) {
    return std::nullopt;
  }
  switch (site.kind) {
    case TrapKind::Divide:
      if (reg(site.base) != 0) {
        return std::nullopt;
      }
      return Trap{fault::kDivbyzero, std::string(site.what) + " by zero at " + Hex(site.address)};
    case TrapKind::AlignAlways:
    case TrapKind::AlignIfTrap: {
      // The sum wraps modulo 2^32, so negative offsets work: base 0x20000002 with -4 gives
      // 0x1FFFFFFE, whose remainder by 4 is 2, a fault for a word access.
      std::uint32_t at = reg(site.base) + static_cast<std::uint32_t>(site.offset);
      if (site.index != TrapSite::kNoRegister) {
        at += reg(site.index) << site.shift;
      }
      if (at % site.alignment == 0) {
        return std::nullopt;
      }
      return Trap{fault::kUnaligned, std::string(site.what) + " at " + Hex(site.address) +
                                         " to unaligned address " + Hex(at)};
    }
    // A BASEPRI write raises no fault; its site exists so that the value can be masked afterwards.
    case TrapKind::BasepriWrite:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvel::sim
