// Decoder facts the run loop relies on: lengths, branch targets, FP detection and the loop
// shapes that may be skipped (and the near-misses that must not be).
#include "core/thumb_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/tests/case_name.h"
#include "core/tests/thumb_bytes.h"

namespace quorvel::sim {
namespace {

using test::Decode;

struct InsnCase {
  const char* name;
  std::uint16_t hw1, hw2;
  std::uint8_t length;
  bool writes_pc, unconditional, floating_point, memory;
  std::uint32_t target;  // at address 0x1000; 0 = no direct target
};

class ThumbInstruction : public ::testing::TestWithParam<InsnCase> {};

TEST_P(ThumbInstruction, DecodesItsProperties) {
  const InsnCase& c = GetParam();
  const ThumbInsn insn = DecodeThumb(0x1000, c.hw1, c.hw2);
  EXPECT_EQ(insn.length, c.length);
  EXPECT_EQ(insn.writes_pc, c.writes_pc);
  EXPECT_EQ(insn.unconditional, c.unconditional);
  EXPECT_EQ(insn.floating_point, c.floating_point);
  EXPECT_EQ(insn.memory, c.memory);
  EXPECT_EQ(insn.has_target ? insn.target : 0u, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbInstruction,
    ::testing::Values(InsnCase{"MovsImm", 0x2005, 0, 2, false, false, false, false, 0},
                      InsnCase{"BneBack", 0xD1FC, 0, 2, true, false, false, false, 0x1000 + 4 - 8},
                      InsnCase{"BForward", 0xE002, 0, 2, true, true, false, false, 0x1008},
                      InsnCase{"BxLr", 0x4770, 0, 2, true, false, false, false, 0},
                      InsnCase{"PopPc", 0xBD10, 0, 2, true, false, false, true, 0},
                      InsnCase{"PushLr", 0xB510, 0, 2, false, false, false, true, 0},
                      InsnCase{"Cbz", 0xB118, 0, 2, true, false, false, false, 0x100A},
                      InsnCase{"LdrImm", 0x6801, 0, 2, false, false, false, true, 0},
                      InsnCase{"BlForward", 0xF000, 0xF801, 4, true, true, false, false, 0x1006},
                      InsnCase{"BneWideBack", 0xF47F, 0xAFFD, 4, true, false, false, false, 0x0FFE},
                      InsnCase{"VaddF32", 0xEE30, 0x0A20, 4, false, false, true, false, 0},
                      InsnCase{"VmsrFpscr", 0xEEE1, 0x0A10, 4, false, false, true, false, 0},
                      InsnCase{"Vldr", 0xED9F, 0x0A01, 4, false, false, true, true, 0},
                      InsnCase{"LdrPcWide", 0xF8DF, 0xF004, 4, true, false, false, true, 0},
                      InsnCase{"LdrWide", 0xF8D0, 0x1018, 4, false, false, false, true, 0},
                      InsnCase{"Tbb", 0xE8DF, 0xF001, 4, true, false, false, true, 0},
                      InsnCase{"Udiv", 0xFBB0, 0xF0F1, 4, false, false, false, false, 0}),
    CaseName());

TEST(ThumbBlock, CountsMixedWidthInstructions) {
  // movs; bl; ldr.w; bx lr
  const BlockInfo block = Decode(0x200, {0x2001, 0xF000, 0xF801, 0xF8D0, 0x1018, 0x4770});
  EXPECT_EQ(block.instructions, 4u);
  EXPECT_EQ(block.fallthrough, 0x20Cu);
  EXPECT_TRUE(block.ends_in_branch);
  EXPECT_FALSE(block.always_taken);
  EXPECT_EQ(block.memory_insns, (std::vector<std::uint16_t>{2}));
}

// Only accesses that may reach a peripheral are listed: literal loads, PUSH/POP and SP plus an
// immediate are not; a register base, or SP or PC plus a register, is.
TEST(ThumbBlock, ListsOnlyAccessesThatMayReachAPeripheral) {
  const BlockInfo block = Decode(0x400, {0x4801,          // 0 ldr r0, [pc, #4]
                                         0xB510,          // 1 push {r4, lr}
                                         0x9001,          // 2 str r0, [sp, #4]
                                         0x6008,          // 3 str r0, [r1]
                                         0xF85F, 0x1004,  // 4 ldr.w r1, [pc, #-4]
                                         0xE92D, 0x0030,  // 5 stmdb sp!, {r4, r5}
                                         0xF85D, 0x2021,  // 6 ldr.w r2, [sp, r1, lsl #2]
                                         0xE8DF, 0xF001,  // 7 tbb [pc, r1]
                                         0xED9D, 0x0A01,  // 8 vldr s0, [sp, #4]
                                         0xBC10,          // 9 pop {r4}
                                         0x4770});        // 10 bx lr
  EXPECT_EQ(block.instructions, 11u);
  EXPECT_EQ(block.memory_insns, (std::vector<std::uint16_t>{3, 6, 7}));
}

TEST(ThumbBlock, ItBlockBranchIsConditional) {
  // it eq; beq.n is not allowed in IT, so use: it eq; bxeq lr
  const BlockInfo block = Decode(0x300, {0xBF08, 0x4770});
  EXPECT_EQ(block.instructions, 2u);
  EXPECT_TRUE(block.ends_in_branch);
  EXPECT_FALSE(block.always_taken);
}

// What each SP-writing or SP-storing encoding does; `known` false: only the run can tell.
// `store`: the lowest byte it stores lies this far from SP before it (kNoStore: no store).
constexpr std::int32_t kNoStore = 0x7FFFFFFF;
struct StackCase {
  const char* name;
  std::uint16_t hw1, hw2;
  bool writes, known;
  std::int32_t delta;
  std::int32_t store;
};

class ThumbStackEffect : public ::testing::TestWithParam<StackCase> {};

TEST_P(ThumbStackEffect, DecodesTheMoveOfSpAndTheStore) {
  const StackCase& c = GetParam();
  const StackEffect effect = DecodeStackEffect(c.hw1, c.hw2);
  EXPECT_EQ(effect.writes, c.writes);
  if (c.writes) {
    EXPECT_EQ(effect.known, c.known);
  }
  if (c.writes && c.known) {
    EXPECT_EQ(effect.delta, c.delta);
  }
  EXPECT_EQ(effect.stores, c.store != kNoStore);
  if (effect.stores && c.store != kNoStore) {
    EXPECT_EQ(effect.store_offset, c.store);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbStackEffect,
    ::testing::Values(StackCase{"Push", 0xB5F0, 0, true, true, -20, -20},
                      StackCase{"PopPc", 0xBDF0, 0, true, true, 20, kNoStore},
                      StackCase{"SubSpImm", 0xB0B2, 0, true, true, -200, kNoStore},
                      StackCase{"AddSpImm", 0xB032, 0, true, true, 200, kNoStore},
                      StackCase{"PushWide", 0xE92D, 0x4FF0, true, true, -36, -36},
                      StackCase{"PopWide", 0xE8BD, 0x8FF0, true, true, 36, kNoStore},
                      StackCase{"Vpush", 0xED2D, 0x0A08, true, true, -32, -32},
                      StackCase{"Vpop", 0xECBD, 0x0A08, true, true, 32, kNoStore},
                      StackCase{"SubWideModifiedImm", 0xF5AD, 0x7D80, true, true, -256, kNoStore},
                      StackCase{"AddWideModifiedImm", 0xF50D, 0x7D80, true, true, 256, kNoStore},
                      StackCase{"Subw", 0xF2AD, 0x3DE8, true, true, -1000, kNoStore},
                      StackCase{"Addw", 0xF20D, 0x3DE8, true, true, 1000, kNoStore},
                      StackCase{"StrdPreIndexed", 0xE96D, 0x0102, true, true, -8, -8},
                      StackCase{"LdrdPostIndexed", 0xE8FD, 0x0102, true, true, 8, kNoStore},
                      StackCase{"StrPreIndexed", 0xF84D, 0x2D04, true, true, -4, -4},
                      StackCase{"LdrPostIndexed", 0xF85D, 0x2B04, true, true, 4, kNoStore},
                      StackCase{"StrSpRelative", 0x9001, 0, false, true, 0, 4},
                      StackCase{"StrWideImm12", 0xF8CD, 0x0100, false, true, 0, 256},
                      StackCase{"StrdOffset", 0xE9CD, 0x0102, false, true, 0, 8},
                      StackCase{"VstrOffset", 0xED8D, 0x0A01, false, true, 0, 4},
                      StackCase{"MovSpReg", 0x468D, 0, true, false, 0, kNoStore},
                      StackCase{"AddSpReg", 0x448D, 0, true, false, 0, kNoStore},
                      StackCase{"SubSpReg", 0xEBAD, 0x0D03, true, false, 0, kNoStore},
                      StackCase{"MovWideSpReg", 0xEA4F, 0x0D02, true, false, 0, kNoStore},
                      StackCase{"MsrMsp", 0xF380, 0x8808, true, false, 0, kNoStore},
                      StackCase{"MsrPsp", 0xF380, 0x8809, true, false, 0, kNoStore},
                      StackCase{"LdrSp", 0xF8D0, 0xD000, true, false, 0, kNoStore},
                      StackCase{"MsrPrimaskIsNot", 0xF380, 0x8810, false, true, 0, kNoStore},
                      StackCase{"LdrSpRelativeIsNot", 0x9801, 0, false, true, 0, kNoStore},
                      StackCase{"AddRegFromSpIsNot", 0xA802, 0, false, true, 0, kNoStore},
                      StackCase{"MovRegFromSpIsNot", 0x4668, 0, false, true, 0, kNoStore},
                      StackCase{"StmdbOtherBaseIsNot", 0xE920, 0x0006, false, true, 0, kNoStore}),
    CaseName());

// The lowest store through SP of a block, from SP at its end: a leaf function's push and pop
// in one block, a frame made and freed around a store, a push after SP got an unknown value,
// and SP moved with no store (a run-time pointing SP at a work area: not stack use).
TEST(ThumbBlock, LowestStackStoreFromTheEndSp) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;
    bool stores;
    std::int32_t low;
  };
  const Case cases[] = {
      {"push; adds; pop; bx lr", {0xB4F0, 0x3401, 0xBCF0, 0x4770}, true, -16},
      {"push {lr}; sub sp; str [sp, #100]; add sp; pop {pc}",
       {0xB500, 0xB0B2, 0x9019, 0xB032, 0xBD00},
       true,
       -104},
      {"push {r0-r3}; bne (stays down)", {0xB40F, 0xD1FD}, true, 0},
      {"push; mov sp, r1; push {r0}", {0xB4F0, 0x468D, 0xB401, 0x4770}, true, 0},
      {"it ne; subne sp (conditional); push; pop",
       {0xBF18, 0xB081, 0xB401, 0xBC01, 0x4770},
       true,
       -4},
      {"mov sp, r0; bl (no store)", {0x4685, 0xF7FF, 0xFFD5}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockInfo block = Decode(0x500, c.code);
    EXPECT_EQ(block.stores_to_stack, c.stores);
    if (c.stores) {
      EXPECT_EQ(block.stack_store_low, c.low);
    }
  }
}

struct LoopCase {
  const char* name;
  std::vector<std::uint16_t> code;  // at 0x400
  LoopKind kind;
};

class ThumbLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ThumbLoop, ClassifiesTheLoopShape) {
  EXPECT_EQ(Decode(0x400, GetParam().code).loop, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ThumbLoop,
    ::testing::Values(LoopCase{"DelaySubsBne", {0x3801, 0xD1FD}, LoopKind::CountDown},
                      LoopCase{"DelaySubsBneWide", {0x3801, 0xF47F, 0xAFFD}, LoopKind::CountDown},
                      LoopCase{"DelayThreeOperand", {0x1E40, 0xD1FD}, LoopKind::CountDown},
                      LoopCase{"DelayByTwoIsNot", {0x3802, 0xD1FD}, LoopKind::None},
                      LoopCase{"SelfBranch", {0xE7FE}, LoopKind::SelfBranch},
                      // ldr r3,[r0,#24]; lsls r3,r3,#26; bmi <self>
                      LoopCase{"PollFlag", {0x6983, 0x069B, 0xD4FC}, LoopKind::Poll},
                      // ldrb r3,[r2]; cmp r3,#0; beq <self>
                      LoopCase{"PollRamByte", {0x7813, 0x2B00, 0xD0FC}, LoopKind::Poll},
                      // ldr r3,[r3]; cmp r3,#0; beq: the address depends on the last round
                      LoopCase{"LoopCarriedLoadIsNot", {0x681B, 0x2B00, 0xD0FC}, LoopKind::None},
                      // adds r2,#1; ldr r3,[r0]; cmp r3,#0; beq: a counter
                      LoopCase{"CounterIsNot", {0x3201, 0x6803, 0x2B00, 0xD0FB}, LoopKind::None},
                      // str r1,[r0]; ldr r3,[r0]; cmp r3,#0; beq: stores
                      LoopCase{"StoreIsNot", {0x6001, 0x6803, 0x2B00, 0xD0FB}, LoopKind::None},
                      // ldr r3,[r0]; cmp r3,#0; bne to another place
                      LoopCase{"BranchElsewhereIsNot", {0x6803, 0x2B00, 0xD1F0}, LoopKind::None}),
    CaseName());

}  // namespace
}  // namespace quorvel::sim
