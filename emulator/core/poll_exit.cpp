// The exit dataflow of a polling loop (see poll_exit.h). Each register holds a constant, an
// exact bit field of one load ((value >> shift) & mask), or an opaque value with the load bits it
// may depend on; each flag holds the load bits it may depend on. Instructions it does not follow
// exactly make their results depend on everything they read.
#include "core/poll_exit.h"

#include <array>

#include "core/thumb_decode.h"

namespace quorvel::sim {
namespace {

constexpr std::size_t kMaxLoads = 4;
constexpr unsigned kPc = 15;
using Deps = std::array<std::uint32_t, kMaxLoads>;  // bits of each load

Deps operator|(const Deps& a, const Deps& b) {
  Deps out{};
  for (std::size_t i = 0; i < kMaxLoads; ++i) {
    out[i] = a[i] | b[i];
  }
  return out;
}

// Load bits that register bits `mask` hold when register bit j is load bit j + shift.
std::uint32_t SourceBits(int shift, std::uint32_t mask) {
  const std::uint64_t wide = mask;
  if (shift >= 0) {
    return shift >= 32 ? 0u : static_cast<std::uint32_t>(wide << shift);
  }
  return shift <= -32 ? 0u : static_cast<std::uint32_t>(wide >> -shift);
}

struct Value {
  bool known = false;  // a constant
  std::uint32_t constant = 0;
  bool field = false;  // (load value >> shift) & mask; a negative shift shifts left
  std::size_t load = 0;
  int shift = 0;
  std::uint32_t mask = 0;
  Deps deps{};  // load bits the value may depend on (for a field, exactly its bits)
};

Value Constant(std::uint32_t value) {
  Value v;
  v.known = true;
  v.constant = value;
  return v;
}

Value Field(std::size_t load, int shift, std::uint32_t mask) {
  Value v;
  v.field = true;
  v.load = load;
  v.shift = shift;
  v.mask = mask;
  v.deps[load] = SourceBits(shift, mask);
  return v;
}

Value Opaque(const Deps& deps) {
  Value v;
  v.deps = deps;
  return v;
}

// The load bits bit `j` of the value may depend on.
Deps BitDeps(const Value& v, unsigned j) {
  if (!v.field) {
    return v.deps;
  }
  Deps d{};
  if (((v.mask >> j) & 1u) != 0) {
    d[v.load] = SourceBits(v.shift, 1u << j);
  }
  return d;
}

Value And(const Value& a, std::uint32_t imm) {
  if (a.known) {
    return Constant(a.constant & imm);
  }
  if (a.field) {
    return Field(a.load, a.shift, a.mask & imm);
  }
  return a;
}

Value And(const Value& a, const Value& b) {
  if (b.known) {
    return And(a, b.constant);
  }
  if (a.known) {
    return And(b, a.constant);
  }
  return Opaque(a.deps | b.deps);
}

Value ShiftLeft(const Value& a, unsigned k) {
  if (a.known) {
    return Constant(k >= 32 ? 0u : a.constant << k);
  }
  if (a.field) {
    return Field(a.load, a.shift - static_cast<int>(k), k >= 32 ? 0u : a.mask << k);
  }
  return a;
}

Value ShiftRight(const Value& a, unsigned k) {
  if (a.known) {
    return Constant(k >= 32 ? 0u : a.constant >> k);
  }
  if (a.field) {
    return Field(a.load, a.shift + static_cast<int>(k), k >= 32 ? 0u : a.mask >> k);
  }
  return a;
}

struct Flags {
  Deps n{}, z{}, c{}, v{};
};

std::optional<std::uint32_t> Plus(std::optional<std::uint32_t> base, std::uint32_t offset) {
  return base ? std::optional<std::uint32_t>(*base + offset) : std::nullopt;
}

class Round {
 public:
  // Registers are asked for when the round first touches them, so that the caller learns which
  // ones the result depends on.
  Round(const RegisterValue& reg, const ConstantMemory& constant)
      : reg_(reg), constant_(constant) {}

  // False when the instruction is one the pass cannot follow.
  bool step(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2, bool last);

  PollExit result() const {
    PollExit exit;
    exit.understood = ok_;
    exit.reads = reads_;
    return exit;
  }

 private:
  bool narrow(std::uint32_t pc, std::uint16_t hw);
  bool wide(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2);
  bool branch(unsigned cond);
  bool load(unsigned rt, std::optional<std::uint32_t> address, unsigned size, bool sign);
  bool generic(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2);
  void set_nz(const Value& result) {
    flags_.n = BitDeps(result, 31);
    flags_.z = result.deps;
  }
  std::optional<std::uint32_t> known(unsigned r) {
    return r < 15 && R(r).known ? std::optional<std::uint32_t>(R(r).constant) : std::nullopt;
  }
  // Register r (0-14) as the round has it so far.
  Value& R(unsigned r) {
    if ((loaded_ & (1u << r)) == 0) {
      loaded_ |= 1u << r;
      regs_[r] = Constant(reg_(r));
    }
    return regs_[r];
  }
  // Register r about to be overwritten: its value before does not matter.
  Value& W(unsigned r) {
    loaded_ |= 1u << r;
    return regs_[r];
  }

  const RegisterValue& reg_;
  const ConstantMemory& constant_;
  std::array<Value, 15> regs_{};
  std::uint32_t loaded_ = 0;  // bit r: regs_[r] holds r's value
  Flags flags_;
  std::vector<PolledBits> reads_;
  bool ok_ = false;
};

bool Round::step(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2, bool last) {
  if (last) {
    // The branch back: B<cond>, narrow or wide.
    if ((hw1 & 0xF000u) == 0xD000u && ((hw1 >> 9) & 7u) != 7u) {
      return branch((hw1 >> 8) & 0xFu);
    }
    if (IsWideThumb(hw1) && (hw1 & 0xF800u) == 0xF000u && (hw2 & 0xD000u) == 0x8000u &&
        ((hw1 >> 7) & 7u) != 7u) {
      return branch((hw1 >> 6) & 0xFu);
    }
    return false;
  }
  return IsWideThumb(hw1) ? wide(pc, hw1, hw2) : narrow(pc, hw1);
}

bool Round::branch(unsigned cond) {
  Deps used{};
  switch (cond >> 1) {
    case 0:
      used = flags_.z;
      break;
    case 1:
      used = flags_.c;
      break;
    case 2:
      used = flags_.n;
      break;
    case 3:
      used = flags_.v;
      break;
    case 4:
      used = flags_.c | flags_.z;
      break;
    case 5:
      used = flags_.n | flags_.v;
      break;
    case 6:
      used = flags_.n | flags_.z | flags_.v;
      break;
    default:
      return false;
  }
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    reads_[i].bits = used[i];
  }
  ok_ = true;
  return true;
}

bool Round::load(unsigned rt, std::optional<std::uint32_t> address, unsigned size, bool sign) {
  if (!address || rt >= 15) {
    return false;
  }
  if (const auto value = constant_(*address, size)) {
    std::uint32_t v = *value;
    if (sign) {
      const unsigned bits = 8 * size;
      v = bits < 32 && ((v >> (bits - 1)) & 1u) != 0 ? v | ~((1u << bits) - 1u) : v;
    }
    W(rt) = Constant(v);
    return true;
  }
  if (reads_.size() == kMaxLoads) {
    return false;
  }
  const std::size_t index = reads_.size();
  reads_.push_back(PolledBits{*address, size, 0});
  const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
  const Value loaded = Field(index, 0, mask);
  W(rt) = sign ? Opaque(loaded.deps) : loaded;
  return true;
}

bool Round::narrow(std::uint32_t pc, std::uint16_t hw) {
  const unsigned rd = hw & 7u, rm = (hw >> 3) & 7u, imm5 = (hw >> 6) & 31u;
  switch (hw >> 11) {
    case 0x00: {  // LSLS rd, rm, #imm5 (MOVS rd, rm when 0)
      const Value in = R(rm);
      W(rd) = ShiftLeft(in, imm5);
      if (imm5 != 0) {
        flags_.c = BitDeps(in, 32 - imm5);
      }
      set_nz(R(rd));
      return true;
    }
    case 0x01: {  // LSRS rd, rm, #imm5 (32 when 0)
      const unsigned k = imm5 == 0 ? 32 : imm5;
      const Value in = R(rm);
      W(rd) = ShiftRight(in, k);
      flags_.c = BitDeps(in, k - 1);
      set_nz(R(rd));
      return true;
    }
    case 0x04:  // MOVS rd, #imm8
      W((hw >> 8) & 7u) = Constant(hw & 0xFFu);
      set_nz(R((hw >> 8) & 7u));
      return true;
    case 0x05: {  // CMP rn, #imm8: every flag from the register
      const Deps d = R((hw >> 8) & 7u).deps;
      flags_ = Flags{d, d, d, d};
      return true;
    }
    case 0x09: {  // LDR rt, [pc, #imm8 * 4]
      const std::uint32_t base = (pc + 4) & ~3u;
      return load((hw >> 8) & 7u, base + (hw & 0xFFu) * 4u, 4, false);
    }
    case 0x0D:  // LDR rt, [rn, #imm5 * 4]
      return load(rd, Plus(known(rm), imm5 * 4), 4, false);
    case 0x0F:  // LDRB rt, [rn, #imm5]
      return load(rd, Plus(known(rm), imm5), 1, false);
    case 0x11:  // LDRH rt, [rn, #imm5 * 2]
      return load(rd, Plus(known(rm), imm5 * 2), 2, false);
    case 0x13:  // LDR rt, [sp, #imm8 * 4]
      return load((hw >> 8) & 7u, Plus(known(13), (hw & 0xFFu) * 4u), 4, false);
    default:
      break;
  }
  if ((hw >> 12) == 0x5) {  // load (register offset); stores never occur in a poll
    const unsigned rn = (hw >> 3) & 7u, ri = (hw >> 6) & 7u;
    std::optional<std::uint32_t> address;
    if (const auto b = known(rn), i = known(ri); b && i) {
      address = *b + *i;
    }
    switch ((hw >> 9) & 7u) {
      case 3:
        return load(rd, address, 1, true);  // LDRSB
      case 4:
        return load(rd, address, 4, false);  // LDR
      case 5:
        return load(rd, address, 2, false);  // LDRH
      case 6:
        return load(rd, address, 1, false);  // LDRB
      case 7:
        return load(rd, address, 2, true);  // LDRSH
      default:
        return false;
    }
  }
  if ((hw & 0xFFC0u) == 0x4000u) {  // ANDS rdn, rm
    W(rd) = And(R(rd), R(rm));
    set_nz(R(rd));
    return true;
  }
  if ((hw & 0xFFC0u) == 0x4200u) {  // TST rn, rm
    set_nz(And(R(rd), R(rm)));
    return true;
  }
  if ((hw & 0xFFC0u) == 0x4280u) {  // CMP rn, rm (low registers)
    const Deps d = R(rd).deps | R(rm).deps;
    flags_ = Flags{d, d, d, d};
    return true;
  }
  if ((hw & 0xFF00u) == 0x4600u) {  // MOV rd, rm (any registers but PC)
    const unsigned to = ((hw >> 4) & 8u) | (hw & 7u), from = (hw >> 3) & 0xFu;
    if (to == kPc || from == kPc) {
      return false;
    }
    W(to) = R(from);
    return true;
  }
  if ((hw & 0xFFC0u) == 0xB2C0u) {  // UXTB rd, rm
    W(rd) = And(R(rm), 0xFFu);
    return true;
  }
  if ((hw & 0xFFC0u) == 0xB280u) {  // UXTH rd, rm
    W(rd) = And(R(rm), 0xFFFFu);
    return true;
  }
  return generic(pc, hw, 0);
}

bool Round::wide(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = hw1 & 0xFu, rd = (hw2 >> 8) & 0xFu, rm = hw2 & 0xFu;
  const bool sets_flags = ((hw1 >> 4) & 1u) != 0;
  if ((hw1 & 0xFE10u) == 0xF810u && (hw1 & 0x0060u) != 0x0060u) {  // LDR{B,H,SB,SH}.W, LDR.W
    const unsigned size = 1u << ((hw1 >> 5) & 3u);
    const bool sign = ((hw1 >> 8) & 1u) != 0;
    const unsigned rt = hw2 >> 12;
    if (rt == kPc) {
      return false;  // memory hints, loads into PC
    }
    std::optional<std::uint32_t> address;
    if (rn == kPc) {
      const std::uint32_t base = (pc + 4) & ~3u, imm12 = hw2 & 0xFFFu;
      address = ((hw1 >> 7) & 1u) != 0 ? base + imm12 : base - imm12;
    } else if ((hw1 & 0x0080u) != 0) {
      address = Plus(known(rn), hw2 & 0xFFFu);
    } else if ((hw2 & 0x0D00u) == 0x0C00u) {  // imm8, pre-indexed, no write-back (also LDRT)
      const std::uint32_t imm8 = hw2 & 0xFFu;
      const bool up = ((hw2 >> 9) & 1u) != 0;
      address = Plus(known(rn), up ? imm8 : 0u - imm8);
    } else if ((hw2 & 0x0FC0u) == 0) {  // register offset, LSL #0-3
      if (const auto b = known(rn), i = known(rm); b && i) {
        address = *b + (*i << ((hw2 >> 4) & 3u));
      }
    } else {
      return false;
    }
    return load(rt, address, size, sign);
  }
  if ((hw1 & 0xFBE0u) == 0xF000u && (hw2 & 0x8000u) == 0) {  // AND.W / TST.W rd, rn, #imm
    if (rn == kPc) {
      return false;  // not an AND: the pass does not follow it
    }
    const Value result = And(R(rn), ExpandImm(hw1, hw2));
    if (sets_flags) {
      set_nz(result);
    }
    if (rd == kPc) {
      return sets_flags;  // TST
    }
    W(rd) = result;
    return rd != 13;
  }
  if ((hw1 & 0xFBF0u) == 0xF1B0u && (hw2 & 0x8F00u) == 0x0F00u) {  // CMP.W rn, #imm
    if (rn == kPc) {
      return false;
    }
    const Deps d = R(rn).deps;
    flags_ = Flags{d, d, d, d};
    return true;
  }
  if ((hw1 & 0xFFF0u) == 0xF3C0u && (hw2 & 0x8020u) == 0 && rd < 13 && rn < 13) {  // UBFX
    const unsigned lsb = ((hw2 >> 12) & 7u) << 2 | ((hw2 >> 6) & 3u);
    const unsigned width = (hw2 & 0x1Fu) + 1;
    const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    W(rd) = And(ShiftRight(R(rn), lsb), mask);
    return true;
  }
  const unsigned imm5 = ((hw2 >> 12) & 7u) << 2 | ((hw2 >> 6) & 3u);
  const unsigned type = (hw2 >> 4) & 3u;
  if ((hw1 & 0xFFEFu) == 0xEA4Fu && (hw2 & 0x8000u) == 0 && rd < 13 && rm < 13 && type < 2) {
    const Value in = R(rm);  // MOV.W / LSL.W / LSR.W rd, rm, #imm5
    const unsigned k = type == 1 && imm5 == 0 ? 32 : imm5;
    W(rd) = type == 0 ? ShiftLeft(in, k) : ShiftRight(in, k);
    if (sets_flags) {
      if (k != 0) {
        flags_.c = BitDeps(in, type == 0 ? 32 - k : k - 1);
      }
      set_nz(R(rd));
    }
    return true;
  }
  if ((hw1 & 0xFFE0u) == 0xEA00u && (hw2 & 0x8000u) == 0 && imm5 == 0 && type == 0 && rn < 13 &&
      rm < 13) {  // AND.W / TST.W rd, rn, rm (no shift)
    const Value result = And(R(rn), R(rm));
    if (sets_flags) {
      set_nz(result);
    }
    if (rd == kPc) {
      return sets_flags;
    }
    if (rd >= 13) {
      return false;
    }
    W(rd) = result;
    return true;
  }
  return generic(pc, hw1, hw2);
}

// An instruction the pass does not follow: what it writes depends on all it reads. Flags it may
// leave unchanged keep what they depended on.
bool Round::generic(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2) {
  const ThumbInsn insn = DecodeThumb(pc, hw1, hw2);
  if (!insn.loop_safe || insn.memory || insn.writes_pc) {
    return false;
  }
  Deps d{};
  for (unsigned r = 0; r < 15; ++r) {
    if (((insn.reads >> r) & 1u) != 0) {
      d = d | R(r).deps;
    }
  }
  if ((insn.reads & kFlagsBit) != 0) {
    d = d | flags_.n | flags_.z | flags_.c | flags_.v;
  }
  for (unsigned r = 0; r < 15; ++r) {
    if (((insn.writes >> r) & 1u) != 0) {
      W(r) = Opaque(d);
    }
  }
  if ((insn.writes & kFlagsBit) != 0) {
    flags_.n = flags_.n | d;
    flags_.z = flags_.z | d;
    flags_.c = flags_.c | d;
    flags_.v = flags_.v | d;
  }
  return true;
}

}  // namespace

PollExit AnalysePollExit(std::uint32_t address, std::span<const std::uint8_t> bytes,
                         const RegisterValue& reg, const ConstantMemory& constant) {
  Round round(reg, constant);
  std::size_t offset = 0;
  while (offset + 2 <= bytes.size()) {
    const auto hw1 = static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    const std::size_t length = IsWideThumb(hw1) ? 4 : 2;
    if (offset + length > bytes.size()) {
      return {};
    }
    const auto hw2 = length == 4
                         ? static_cast<std::uint16_t>(bytes[offset + 2] | bytes[offset + 3] << 8)
                         : std::uint16_t{0};
    const bool last = offset + length == bytes.size();
    if (!round.step(address + static_cast<std::uint32_t>(offset), hw1, hw2, last)) {
      return {};
    }
    offset += length;
  }
  return round.result();
}

}  // namespace quorvel::sim
