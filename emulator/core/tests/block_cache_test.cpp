// The block cache: one decode per block, several sizes at one address, blocks outside flash
// and SRAM, and the SRAM-code flag that switches exception frames to writes through unicorn.
#include "core/block_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorvel::sim {
namespace {

// Guest code as halfwords by address; counts the reads the cache makes.
struct CodeStore {
  std::map<std::uint32_t, std::uint16_t> halfwords;
  int reads = 0;
  void put(std::uint32_t address, const std::vector<std::uint16_t>& code) {
    for (std::uint16_t hw : code) {
      halfwords[address] = hw;
      address += 2;
    }
  }
  BlockCache::CodeReader reader() {
    return [this](std::uint32_t address, std::span<std::uint8_t> out) {
      ++reads;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint16_t hw = halfwords[(address + static_cast<std::uint32_t>(i)) & ~1u];
        out[i] = static_cast<std::uint8_t>(i % 2 == 0 ? hw : hw >> 8);
      }
      return true;
    };
  }
};

constexpr std::uint16_t kSubs = 0x3801;  // subs r0, #1
constexpr std::uint16_t kBne = 0xD1FD;   // bne back to the subs
constexpr std::uint16_t kNop = 0xBF00;

TEST(BlockCache, DecodesEachBlockOnceAndTellsTheHook) {
  CodeStore code;
  code.put(0x100, {kSubs, kBne});
  int decoded = 0;
  BlockCache cache(code.reader(), [&decoded](BlockInfo& block) {
    ++decoded;
    block.needs_attention = true;  // what the hook sets is kept
  });
  EXPECT_EQ(cache.find(0x100, 4), nullptr);
  BlockInfo& first = cache.at(0x100, 4);
  BlockInfo& again = cache.at(0x100, 4);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(cache.find(0x100, 4), &first);
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(code.reads, 1);
  EXPECT_EQ(first.instructions, 2u);
  EXPECT_EQ(first.loop, LoopKind::CountDown);
  EXPECT_TRUE(first.needs_attention);
}

TEST(BlockCache, KeepsEverySizeSeenAtOneAddress) {
  CodeStore code;
  code.put(0x200, {kNop, kNop, kSubs, kBne});
  BlockCache cache(code.reader(), nullptr);
  BlockInfo& whole = cache.at(0x200, 8);
  BlockInfo& cut = cache.at(0x200, 2);  // a block cut short after one instruction
  EXPECT_NE(&whole, &cut);
  EXPECT_EQ(cut.instructions, 1u);
  EXPECT_EQ(cache.find(0x200, 8), nullptr) << "the flat index holds the last size decoded";
  EXPECT_EQ(&cache.at(0x200, 8), &whole);
  EXPECT_EQ(code.reads, 2) << "found again in the map, not decoded again";
  EXPECT_EQ(cache.size(), 2u);
}

TEST(BlockCache, FindsBlocksOutsideFlashAndSramThroughTheMap) {
  CodeStore code;
  code.put(0x10000000, {kSubs, kBne});
  BlockCache cache(code.reader(), nullptr);
  BlockInfo& block = cache.at(0x10000000, 4);
  EXPECT_EQ(cache.find(0x10000000, 4), nullptr);
  EXPECT_EQ(&cache.at(0x10000000, 4), &block);
  EXPECT_EQ(code.reads, 1);
}

TEST(BlockCache, NotesCodeDecodedFromSram) {
  CodeStore code;
  code.put(0x300, {kSubs, kBne});
  code.put(kSram.base + 0x40, {kSubs, kBne});
  BlockCache cache(code.reader(), nullptr);
  cache.at(0x300, 4);
  EXPECT_FALSE(cache.has_sram_code());
  cache.at(kSram.base + 0x40, 4);
  EXPECT_TRUE(cache.has_sram_code());
  EXPECT_EQ(cache.find(kSram.base + 0x40, 4)->address, kSram.base + 0x40);
}

TEST(BlockCache, VisitsEveryBlock) {
  CodeStore code;
  code.put(0x100, {kSubs, kBne, kNop, kNop});
  BlockCache cache(code.reader(), nullptr);
  cache.at(0x100, 4);
  cache.at(0x104, 4);
  int seen = 0;
  cache.for_each([&seen](BlockInfo& block) {
    block.needs_attention = true;
    ++seen;
  });
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(cache.find(0x104, 4)->needs_attention);
}

}  // namespace
}  // namespace quorvel::sim
