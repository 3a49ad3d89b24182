// Thumb-2 decoding for the run loop: only the properties that counting, cycle accounting,
// FP-access checks and loop skipping need. Encodings follow the ARMv7-M Architecture Reference
// Manual, section A5 (16-bit: A5.2, 32-bit: A5.3). Unknown encodings are plain instructions.
#include "core/thumb_decode.h"

#include <algorithm>
#include <bit>

namespace quorvel::sim {
namespace {

constexpr std::uint32_t Bit(unsigned reg) { return 1u << reg; }

std::uint32_t SignExtend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

// Loop analysis helper: an ALU op of the form Rd = f(sources), flags written.
void Alu(ThumbInsn& insn, std::uint32_t reads, std::uint32_t writes) {
  insn.loop_safe = true;
  insn.reads = reads;
  insn.writes = writes;
}

void DecodeNarrow(std::uint32_t address, std::uint16_t hw, ThumbInsn& insn) {
  const unsigned rd = hw & 7u;
  const unsigned rn = (hw >> 3) & 7u;
  const unsigned r8 = (hw >> 8) & 7u;
  if ((hw >> 13) == 0) {
    // Shift by immediate, add/sub register or immediate (flags set outside IT).
    const unsigned op = (hw >> 11) & 3u;
    if (op != 3) {
      Alu(insn, Bit(rn), Bit(rd) | kFlagsBit);
    } else {
      const bool immediate = (hw >> 10) & 1u;
      const unsigned rm = (hw >> 6) & 7u;
      Alu(insn, Bit(rn) | (immediate ? 0 : Bit(rm)), Bit(rd) | kFlagsBit);
    }
    return;
  }
  if ((hw >> 13) == 1) {
    const unsigned op = (hw >> 11) & 3u;  // MOVS, CMP, ADDS, SUBS with imm8
    if (op == 0) {
      Alu(insn, 0, Bit(r8) | kFlagsBit);
    } else if (op == 1) {
      Alu(insn, Bit(r8), kFlagsBit);
    } else {
      Alu(insn, Bit(r8), Bit(r8) | kFlagsBit);
    }
    return;
  }
  if ((hw >> 10) == 0x10) {
    // Data processing on low registers.
    const unsigned op = (hw >> 6) & 0xFu;
    switch (op) {
      case 0x8:  // TST
      case 0xA:  // CMP
      case 0xB:  // CMN
        Alu(insn, Bit(rd) | Bit(rn), kFlagsBit);
        break;
      case 0x5:  // ADC
      case 0x6:  // SBC
        Alu(insn, Bit(rd) | Bit(rn) | kFlagsBit, Bit(rd) | kFlagsBit);
        break;
      case 0x9:  // RSBS Rd, Rn, #0
      case 0xF:  // MVN
        Alu(insn, Bit(rn), Bit(rd) | kFlagsBit);
        break;
      default:
        Alu(insn, Bit(rd) | Bit(rn), Bit(rd) | kFlagsBit);
        break;
    }
    return;
  }
  if ((hw >> 10) == 0x11) {
    // Special data processing and branch exchange.
    const unsigned op = (hw >> 8) & 3u;
    const unsigned rdn = ((hw >> 4) & 8u) | rd;
    const unsigned rm = (hw >> 3) & 0xFu;
    if (op == 3 || (op != 1 && rdn == 15)) {
      insn.writes_pc = true;  // BX / BLX, or ADD pc / MOV pc
    } else if (op == 1) {
      Alu(insn, Bit(rdn) | Bit(rm), kFlagsBit);
    } else if (op == 2 && rdn < 13 && rm < 13) {
      Alu(insn, Bit(rm), Bit(rdn));
    }
    return;
  }
  if ((hw >> 11) == 0x09) {  // LDR literal
    insn.memory = true;
    Alu(insn, 0, Bit(r8));
    return;
  }
  if ((hw >> 12) == 0x5) {  // load/store register offset
    const unsigned opb = (hw >> 9) & 7u;
    const unsigned rm = (hw >> 6) & 7u;
    insn.memory = true;
    insn.store = opb <= 2;
    if (!insn.store) {
      Alu(insn, Bit(rn) | Bit(rm), Bit(rd));
    }
    return;
  }
  if ((hw >> 13) == 0x3 || (hw >> 12) == 0x8) {  // load/store immediate (word, byte, half)
    insn.memory = true;
    insn.store = ((hw >> 11) & 1u) == 0;
    if (!insn.store) {
      Alu(insn, Bit(rn), Bit(rd));
    }
    return;
  }
  if ((hw >> 12) == 0x9) {  // SP-relative load/store
    insn.memory = true;
    insn.store = ((hw >> 11) & 1u) == 0;
    if (!insn.store) {
      Alu(insn, Bit(13), Bit(r8));
    }
    return;
  }
  if ((hw >> 12) == 0xB) {            // miscellaneous
    if ((hw & 0xF500u) == 0xB100u) {  // CBZ / CBNZ
      const std::uint32_t imm = ((hw >> 9) & 1u) << 6 | ((hw >> 3) & 0x1Fu) << 1;
      insn.writes_pc = true;
      insn.has_target = true;
      insn.target = address + 4 + imm;
      insn.loop_safe = true;
      insn.reads = Bit(rd);
      return;
    }
    if ((hw & 0xFF00u) == 0xB200u) {  // SXTH, SXTB, UXTH, UXTB
      Alu(insn, Bit(rn), Bit(rd));
      return;
    }
    if ((hw & 0xFE00u) == 0xB400u) {  // PUSH
      insn.memory = true;
      insn.store = true;
      return;
    }
    if ((hw & 0xFE00u) == 0xBC00u) {  // POP
      insn.memory = true;
      insn.writes_pc = (hw >> 8) & 1u;
      return;
    }
    if ((hw & 0xFF00u) == 0xBF00u) {
      if ((hw & 0xFu) != 0) {
        insn.it = true;
      } else if (hw == 0xBF20u || hw == 0xBF30u) {
        insn.wait_hint = true;
      } else {
        Alu(insn, 0, 0);  // NOP, YIELD, SEV
      }
    }
    return;
  }
  if ((hw >> 12) == 0xC) {  // LDM / STM
    insn.memory = true;
    insn.store = ((hw >> 11) & 1u) == 0;
    return;
  }
  if ((hw >> 12) == 0xD) {  // B<cond>, UDF, SVC
    const unsigned cond = (hw >> 8) & 0xFu;
    if (cond < 0xE) {
      insn.writes_pc = true;
      insn.has_target = true;
      insn.target = address + 4 + SignExtend((hw & 0xFFu) << 1, 9);
      insn.condition = static_cast<std::uint8_t>(cond);
      insn.loop_safe = true;
      insn.reads = kFlagsBit;
    }
    return;
  }
  if ((hw >> 11) == 0x1C) {  // B
    insn.writes_pc = true;
    insn.unconditional = true;
    insn.has_target = true;
    insn.target = address + 4 + SignExtend((hw & 0x7FFu) << 1, 12);
  }
}

void DecodeWide(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2, ThumbInsn& insn) {
  const unsigned rn = hw1 & 0xFu;
  const unsigned rt = hw2 >> 12;
  // Coprocessor space: CP10/CP11 is the FPU.
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {
    insn.floating_point = true;
    const unsigned top = hw1 & 0xFE00u;
    if ((top == 0xEC00u || top == 0xED00u) && (hw1 & 0xFFE0u) != 0xEC40u) {
      insn.memory = true;  // VLDR, VSTR, VLDM, VSTM, VPUSH, VPOP
      insn.store = ((hw1 >> 4) & 1u) == 0;
    }
    return;
  }
  if ((hw1 & 0xFE40u) == 0xE800u) {  // LDM / STM (wide)
    insn.memory = true;
    insn.store = ((hw1 >> 4) & 1u) == 0;
    insn.writes_pc = !insn.store && ((hw2 >> 15) & 1u);
    return;
  }
  if ((hw1 & 0xFE40u) == 0xE840u) {  // LDRD, STRD, exclusives, TBB/TBH
    insn.memory = true;
    if ((hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0xFFE0u) == 0xF000u) {
      insn.writes_pc = true;
    } else {
      insn.store = ((hw1 >> 4) & 1u) == 0;
    }
    return;
  }
  if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u) != 0) {  // branches and misc control
    const std::uint32_t s = (hw1 >> 10) & 1u;
    const std::uint32_t j1 = (hw2 >> 13) & 1u;
    const std::uint32_t j2 = (hw2 >> 11) & 1u;
    if ((hw2 & 0xD000u) == 0x8000u) {
      if (((hw1 >> 7) & 7u) != 7u) {  // B<cond>.W
        const std::uint32_t imm =
            s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3Fu) << 12 | (hw2 & 0x7FFu) << 1;
        insn.writes_pc = true;
        insn.has_target = true;
        insn.target = address + 4 + SignExtend(imm, 21);
        insn.condition = static_cast<std::uint8_t>((hw1 >> 6) & 0xFu);
        insn.loop_safe = true;
        insn.reads = kFlagsBit;
      } else if (hw1 == 0xF3AFu && (hw2 & 0xFFu) >= 2 && (hw2 & 0xFFu) <= 3) {
        insn.wait_hint = true;  // WFE.W / WFI.W
      }
      return;
    }
    if ((hw2 & 0x5000u) == 0x1000u || (hw2 & 0x5000u) == 0x5000u) {  // B.W, BL
      const std::uint32_t i1 = ~(j1 ^ s) & 1u;
      const std::uint32_t i2 = ~(j2 ^ s) & 1u;
      const std::uint32_t imm =
          s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1;
      insn.writes_pc = true;
      insn.unconditional = true;
      insn.has_target = true;
      insn.target = address + 4 + SignExtend(imm, 25);
    }
    return;
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // load/store single (wide)
    insn.memory = true;
    insn.store = ((hw1 >> 4) & 1u) == 0;
    if (insn.store) {
      return;
    }
    if ((hw1 & 0xFF70u) == 0xF850u && rt == 15) {
      insn.writes_pc = true;  // LDR pc, [...]
      return;
    }
    // Loads without write-back: imm12 form (U=1) or the register form with no index bits.
    const bool imm12 = ((hw1 >> 7) & 1u) != 0;
    const bool reg_form = !imm12 && (hw2 & 0x0FC0u) == 0;
    const bool negative_imm8 = !imm12 && (hw2 & 0x0F00u) == 0x0C00u;  // P=1 U=0 W=0
    if (rt < 13 && rn != 15 && (imm12 || negative_imm8)) {
      Alu(insn, Bit(rn), Bit(rt));
    } else if (rt < 13 && reg_form) {
      Alu(insn, Bit(rn) | Bit(hw2 & 0xFu), Bit(rt));
    }
    return;
  }
  if ((hw1 & 0xFA00u) == 0xF000u && (hw2 & 0x8000u) == 0) {
    // Data processing, modified immediate: AND, TST, ORR, MOV, EOR, TEQ, ADD, CMP, ...
    const unsigned op = (hw1 >> 5) & 0xFu;
    const unsigned rd = (hw2 >> 8) & 0xFu;
    const bool sets = (hw1 >> 4) & 1u;
    const std::uint32_t flags = sets ? kFlagsBit : 0;
    if (rd == 15 && sets) {
      Alu(insn, Bit(rn), kFlagsBit);  // TST, TEQ, CMN, CMP
    } else if (rd < 13 && (op == 2 || op == 3) && rn == 15) {
      Alu(insn, 0, Bit(rd) | flags);  // MOV, MVN
    } else if (rd < 13 && rn < 13 && op != 10 && op != 11) {
      Alu(insn, Bit(rn), Bit(rd) | flags);  // no carry-in ops
    }
    return;
  }
  if ((hw1 & 0xFB40u) == 0xF240u && (hw2 & 0x8000u) == 0) {  // MOVW / MOVT
    const unsigned rd = (hw2 >> 8) & 0xFu;
    if (rd < 13) {
      const bool movt = (hw1 >> 7) & 1u;
      Alu(insn, movt ? Bit(rd) : 0, Bit(rd));
    }
    return;
  }
  if ((hw1 & 0xFFF0u) == 0xF3C0u && (hw2 & 0x8000u) == 0) {  // UBFX
    const unsigned rd = (hw2 >> 8) & 0xFu;
    if (rd < 13 && rn < 13) {
      Alu(insn, Bit(rn), Bit(rd));
    }
  }
}

StackEffect Moves(std::int64_t delta) {
  if (delta < -0x10000 || delta > 0x10000) {
    return StackEffect{true, false, 0, false, 0};
  }
  return StackEffect{true, true, static_cast<std::int32_t>(delta), false, 0};
}
// A store through SP whose lowest byte lies `offset` from SP before it.
StackEffect StoresAt(StackEffect effect, std::int64_t offset) {
  effect.stores = true;
  effect.store_offset = static_cast<std::int32_t>(offset);
  return effect;
}
// A push-like store: it writes downwards from SP, SP ending at the lowest byte written.
StackEffect Pushes(std::int64_t bytes) { return StoresAt(Moves(-bytes), -bytes); }
constexpr StackEffect kUnknownSp{true, false, 0, false, 0};
constexpr unsigned kSp = 13;

StackEffect NarrowStackEffect(std::uint16_t hw) {
  const auto words = [](unsigned list) {
    return 4 * static_cast<std::int64_t>(std::popcount(list));
  };
  if ((hw & 0xFE00u) == 0xB400u) {  // PUSH {list, lr}
    return Pushes(words(hw & 0x1FFu));
  }
  if ((hw & 0xF800u) == 0x9000u) {  // STR Rt, [SP, #imm8*4]
    return StoresAt({}, 4 * static_cast<std::int64_t>(hw & 0xFFu));
  }
  if ((hw & 0xFE00u) == 0xBC00u) {  // POP {list, pc}
    return Moves(words(hw & 0x1FFu));
  }
  if ((hw & 0xFF80u) == 0xB000u) {  // ADD SP, SP, #imm7*4
    return Moves(4 * static_cast<std::int64_t>(hw & 0x7Fu));
  }
  if ((hw & 0xFF80u) == 0xB080u) {  // SUB SP, SP, #imm7*4
    return Moves(-4 * static_cast<std::int64_t>(hw & 0x7Fu));
  }
  if ((hw & 0xFC00u) == 0x4400u) {  // ADD / MOV with high registers
    const unsigned op = (hw >> 8) & 3u;
    const unsigned rdn = ((hw >> 4) & 8u) | (hw & 7u);
    if ((op == 0 || op == 2) && rdn == kSp) {
      return kUnknownSp;
    }
  }
  return {};
}

StackEffect WideStackEffect(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = hw1 & 0xFu;
  const bool write_back = ((hw1 >> 5) & 1u) != 0;
  if ((hw1 & 0xFE40u) == 0xE800u) {  // LDM / STM (wide)
    const bool load = ((hw1 >> 4) & 1u) != 0;
    if (load && ((hw2 >> kSp) & 1u) != 0) {
      return kUnknownSp;
    }
    if (rn != kSp) {
      return {};
    }
    const bool increment = ((hw1 >> 7) & 3u) == 1u;  // IA; DB is 2
    const std::int64_t bytes = std::int64_t{4} * std::popcount(static_cast<unsigned>(hw2));
    StackEffect effect = write_back ? Moves(increment ? bytes : -bytes) : StackEffect{};
    return load ? effect : StoresAt(effect, increment ? 0 : -bytes);
  }
  const bool pre_indexed = ((hw1 >> 8) & 1u) != 0;
  if ((hw1 & 0xFE40u) == 0xE840u && (write_back || pre_indexed)) {  // LDRD / STRD
    if (rn != kSp) {
      return {};
    }
    const std::int64_t bytes = 4 * static_cast<std::int64_t>(hw2 & 0xFFu);
    const std::int64_t offset = ((hw1 >> 7) & 1u) != 0 ? bytes : -bytes;
    const StackEffect effect = write_back ? Moves(offset) : StackEffect{};
    const bool load = ((hw1 >> 4) & 1u) != 0;
    return load ? effect : StoresAt(effect, pre_indexed ? offset : 0);
  }
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {  // VLDM / VSTM / VPUSH / VPOP
    const unsigned top = hw1 & 0xFE00u;
    if ((top != 0xEC00u && top != 0xED00u) || rn != kSp || (hw1 & 0xFFE0u) == 0xEC40u) {
      return {};
    }
    const std::int64_t bytes = 4 * static_cast<std::int64_t>(hw2 & 0xFFu);
    const bool up = ((hw1 >> 7) & 1u) != 0;
    const bool load = ((hw1 >> 4) & 1u) != 0;
    if (pre_indexed && !write_back) {  // VLDR / VSTR [SP, #+/-imm]
      return load ? StackEffect{} : StoresAt({}, up ? bytes : -bytes);
    }
    const StackEffect effect = write_back ? Moves(up ? bytes : -bytes) : StackEffect{};
    return load ? effect : StoresAt(effect, up ? 0 : -bytes);
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // load/store single (wide)
    const bool load = ((hw1 >> 4) & 1u) != 0;
    if (load && (hw2 >> 12) == kSp) {
      return kUnknownSp;
    }
    if (rn != kSp) {
      return {};
    }
    if (((hw1 >> 7) & 1u) != 0) {  // imm12, upwards
      return load ? StackEffect{} : StoresAt({}, hw2 & 0xFFFu);
    }
    if ((hw2 & 0x0800u) == 0) {
      return {};  // register offset: not followed
    }
    const std::int64_t bytes = hw2 & 0xFFu;
    const std::int64_t offset = (hw2 & 0x0200u) != 0 ? bytes : -bytes;
    const bool index = (hw2 & 0x0400u) != 0;
    const StackEffect effect = (hw2 & 0x0100u) != 0 ? Moves(offset) : StackEffect{};
    return load ? effect : StoresAt(effect, index ? offset : 0);
  }
  if ((hw1 & 0xFFE0u) == 0xF380u && (hw2 & 0xD000u) == 0x8000u) {  // MSR
    const unsigned sysm = hw2 & 0xFFu;
    return sysm == 8 || sysm == 9 ? kUnknownSp : StackEffect{};  // MSP, PSP
  }
  const unsigned rd = (hw2 >> 8) & 0xFu;
  if ((hw1 & 0xFA00u) == 0xF000u && (hw2 & 0x8000u) == 0) {  // data processing, modified imm
    if (rd != kSp) {
      return {};
    }
    const unsigned op = (hw1 >> 5) & 0xFu;
    if (rn == kSp && op == 8) {
      return Moves(static_cast<std::int64_t>(ExpandImm(hw1, hw2)));  // ADD.W SP, SP, #imm
    }
    if (rn == kSp && op == 13) {
      return Moves(-static_cast<std::int64_t>(ExpandImm(hw1, hw2)));  // SUB.W SP, SP, #imm
    }
    return kUnknownSp;
  }
  if ((hw1 & 0xFA00u) == 0xF200u && (hw2 & 0x8000u) == 0) {  // plain binary immediate
    if (rd != kSp) {
      return {};
    }
    const std::int64_t imm12 = ((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu);
    if (rn == kSp && (hw1 & 0xFBF0u) == 0xF200u) {
      return Moves(imm12);  // ADDW SP, SP, #imm12
    }
    if (rn == kSp && (hw1 & 0xFBF0u) == 0xF2A0u) {
      return Moves(-imm12);  // SUBW SP, SP, #imm12
    }
    return kUnknownSp;
  }
  if ((hw1 & 0xFE00u) == 0xEA00u || (hw1 & 0xFE00u) == 0xFA00u) {  // register forms
    if (rd == kSp) {
      return kUnknownSp;
    }
    if ((hw1 & 0xFF80u) == 0xFB80u && (hw2 >> 12) == kSp) {  // long multiply RdLo
      return kUnknownSp;
    }
  }
  return {};
}

}  // namespace

std::uint32_t ExpandImm(std::uint16_t hw1, std::uint16_t hw2) {
  const std::uint32_t imm12 = ((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu);
  const std::uint32_t imm8 = imm12 & 0xFFu;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3u) {
      case 0:
        return imm8;
      case 1:
        return imm8 << 16 | imm8;
      case 2:
        return imm8 << 24 | imm8 << 8;
      default:
        return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    }
  }
  const std::uint32_t value = 0x80u | (imm12 & 0x7Fu);
  return std::rotr(value, static_cast<int>(imm12 >> 7));
}

StackEffect DecodeStackEffect(std::uint16_t hw1, std::uint16_t hw2) {
  return IsWideThumb(hw1) ? WideStackEffect(hw1, hw2) : NarrowStackEffect(hw1);
}

ThumbInsn DecodeThumb(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2) {
  ThumbInsn insn;
  if (IsWideThumb(hw1)) {
    insn.length = 4;
    DecodeWide(address, hw1, hw2, insn);
  } else {
    DecodeNarrow(address, hw1, insn);
  }
  return insn;
}

namespace {

// A self-loop is skippable when no register or flag is read before this iteration writes it,
// except registers the loop never writes: then every iteration starts from the same state.
bool IdempotentSelfLoop(const std::vector<ThumbInsn>& insns) {
  std::uint32_t written = 0;
  std::uint32_t written_anywhere = 0;
  for (const ThumbInsn& insn : insns) {
    written_anywhere |= insn.writes;
  }
  for (const ThumbInsn& insn : insns) {
    if (!insn.loop_safe || insn.store || insn.it) {
      return false;
    }
    if ((insn.reads & written_anywhere & ~written) != 0) {
      return false;
    }
    written |= insn.writes;
  }
  return true;
}

// A load or store whose address is SP or PC plus a constant: literal-pool loads (code is never
// in peripheral space, which is execute-never), PUSH, POP and accesses at SP plus an immediate
// (SP points at the stack, in SRAM). Neither reaches a peripheral. Forms that add a register
// (TBB/TBH, LDR/STR [SP, Rm]) may go anywhere and are not counted here. Wide forms name the
// base in bits 0-3 of the first halfword (PUSH.W and POP.W are STMDB/LDMIA on SP).
bool AddressedFromSpOrPc(std::uint16_t hw1, std::uint16_t hw2) {
  if (!IsWideThumb(hw1)) {
    return (hw1 >> 11) == 0x09             // LDR literal
           || (hw1 >> 12) == 0x9           // LDR/STR [SP, #imm]
           || (hw1 & 0xFE00u) == 0xB400u   // PUSH
           || (hw1 & 0xFE00u) == 0xBC00u;  // POP
  }
  const unsigned rn = hw1 & 0xFu;
  if (rn != 13 && rn != 15) {
    return false;
  }
  const bool table_branch = (hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0xFFE0u) == 0xF000u;
  const bool register_offset =
      (hw1 & 0xFE80u) == 0xF800u && rn != 15 && (hw2 & 0x0FC0u) == 0;  // [Rn, Rm, LSL #n]
  return !table_branch && !register_offset;
}

LoopKind ClassifyLoop(const BlockInfo& block, const std::vector<ThumbInsn>& insns,
                      const std::vector<std::uint16_t>& halfwords, std::uint8_t& counter) {
  const ThumbInsn& last = insns.back();
  if (!last.has_target || last.target != block.address) {
    return LoopKind::None;
  }
  if (insns.size() == 1 && last.unconditional) {
    return LoopKind::SelfBranch;
  }
  if (last.unconditional && IdempotentSelfLoop({insns.begin(), insns.end() - 1}) &&
      std::none_of(insns.begin(), insns.end() - 1,
                   [](const ThumbInsn& insn) { return insn.memory; })) {
    return LoopKind::SelfBranch;  // `nop; b`: the same registers every round
  }
  constexpr std::uint8_t kNotEqual = 1;
  if (insns.size() == 2 && insns[0].length == 2 && last.condition == kNotEqual) {  // bne <self>
    const std::uint16_t first = halfwords[0];
    if ((first & 0xF8FFu) == 0x3801u) {  // subs rN, #1
      counter = static_cast<std::uint8_t>((first >> 8) & 7u);
      return LoopKind::CountDown;
    }
    if ((first & 0xFFC0u) == 0x1E40u && ((first >> 3) & 7u) == (first & 7u)) {
      counter = static_cast<std::uint8_t>(first & 7u);  // subs rN, rN, #1
      return LoopKind::CountDown;
    }
  }
  if (!last.unconditional && IdempotentSelfLoop(insns)) {
    return LoopKind::Poll;
  }
  return LoopKind::None;
}

}  // namespace

BlockInfo DecodeBlock(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  BlockInfo block;
  block.address = address;
  block.size = static_cast<std::uint32_t>(bytes.size());
  std::vector<ThumbInsn> insns;
  std::vector<std::uint16_t> first_halfwords;
  unsigned it_left = 0;
  bool last_in_it = false;
  // SP and the lowest store through it, from the last point where SP was known.
  std::int64_t sp_now = 0, store_low = 0;
  bool stores = false;
  std::size_t offset = 0;
  while (offset + 2 <= bytes.size()) {
    const auto hw1 = static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    std::uint16_t hw2 = 0;
    if (IsWideThumb(hw1) && offset + 4 <= bytes.size()) {
      hw2 = static_cast<std::uint16_t>(bytes[offset + 2] | bytes[offset + 3] << 8);
    }
    const auto pc = static_cast<std::uint32_t>(address + offset);
    ThumbInsn insn = DecodeThumb(pc, hw1, hw2);
    last_in_it = it_left > 0;
    if (it_left > 0) {
      --it_left;
      insn.unconditional = false;
      insn.loop_safe = false;  // conditional execution reads the flags
    }
    if (const StackEffect sp = DecodeStackEffect(hw1, hw2); sp.writes || sp.stores) {
      if (sp.stores) {
        store_low =
            stores ? std::min(store_low, sp_now + sp.store_offset) : sp_now + sp.store_offset;
        stores = true;
      }
      if (sp.writes && sp.known && !last_in_it) {
        sp_now += sp.delta;
      } else if (sp.writes) {
        sp_now = 0;  // measured from here on; stores before are not seen
        stores = false;
      }
    }
    if (insn.it) {
      it_left = 4u - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(hw1 & 0xFu)));
    }
    if (insn.floating_point && block.first_fp_index < 0) {
      block.first_fp_index = static_cast<int>(insns.size());
    }
    if (insn.memory && !AddressedFromSpOrPc(hw1, hw2)) {
      block.memory_insns.push_back(static_cast<std::uint16_t>(insns.size()));
    }
    block.insn_offsets.push_back(static_cast<std::uint32_t>(offset));
    insns.push_back(insn);
    first_halfwords.push_back(hw1);
    offset += insn.length;
  }
  block.stores_to_stack = stores;
  block.stack_store_low = static_cast<std::int32_t>(store_low - sp_now);
  block.instructions = static_cast<std::uint32_t>(insns.size());
  block.fallthrough = static_cast<std::uint32_t>(address + offset);
  if (!insns.empty()) {
    const ThumbInsn& last = insns.back();
    block.ends_in_branch = last.writes_pc;
    block.always_taken = last.writes_pc && last.unconditional && !last_in_it;
    block.not_taken_at = block.always_taken ? 1u : block.fallthrough;
    std::uint8_t counter = 0;
    // A block that starts inside an IT block cannot be told from its bytes: it is never a loop
    // unless its own first instruction is outside any IT block, which holds for a loop target.
    block.loop = ClassifyLoop(block, insns, first_halfwords, counter);
    block.loop_register = counter;
    block.endless = last.has_target && last.target == block.address && block.always_taken &&
                    std::all_of(insns.begin(), insns.end() - 1, [](const ThumbInsn& insn) {
                      return insn.loop_safe && !insn.memory && !insn.it &&
                             (insn.writes & (1u << 13 | 1u << 15)) == 0;
                    });
  }
  return block;
}

}  // namespace quorvel::sim
