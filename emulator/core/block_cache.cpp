// Decoding and indexing of translated blocks.
#include "core/block_cache.h"

#include <new>
#include <utility>

namespace quorvel::sim {

BlockCache::BlockCache(CodeReader reader, OnDecoded on_decoded)
    : reader_(std::move(reader)),
      on_decoded_(std::move(on_decoded)),
      flash_index_(ZeroedTable(kFlash.size / 2)),
      sram_index_(ZeroedTable(kSram.size / 2)) {}

BlockCache::BlockTable BlockCache::ZeroedTable(std::size_t entries) {
  // calloc rather than new[]: the zeroed pages are mapped lazily, so a run that touches few
  // blocks does not pay for the whole index at start-up. The table holds pointers, so the
  // element size is that of a pointer.
  BlockTable table(static_cast<BlockInfo**>(
      std::calloc(entries, sizeof(BlockInfo*))));  // NOLINT(bugprone-sizeof-expression)
  if (!table) {
    throw std::bad_alloc();
  }
  return table;
}

void BlockCache::for_each(const std::function<void(BlockInfo&)>& visit) {
  for (auto& block : blocks_) {
    visit(*block);
  }
}

// A block seen for the first time, or one whose size differs from the last block decoded at
// the same address (a block cut short, or code entered inside an IT block).
BlockInfo& BlockCache::decode(std::uint32_t address, std::uint32_t size) {
  BlockInfo** slot = nullptr;
  if (address < kFlash.size) {
    slot = &flash_index_[address >> 1];
  } else if (address - kSram.base < kSram.size) {
    slot = &sram_index_[(address - kSram.base) >> 1];
  }
  const std::uint64_t key = static_cast<std::uint64_t>(address) << 32 | size;
  BlockInfo* block = nullptr;
  if (auto found = by_key_.find(key); found != by_key_.end()) {
    block = found->second;
  } else {
    std::vector<std::uint8_t> bytes(size);
    reader_(address, bytes);
    blocks_.push_back(std::make_unique<BlockInfo>(DecodeBlock(address, bytes)));
    block = blocks_.back().get();
    if (on_decoded_) {
      on_decoded_(*block);
    }
    by_key_[key] = block;
    if (kSram.contains(address, size)) {
      sram_code_ = true;
    }
  }
  if (slot != nullptr) {
    *slot = block;
  }
  return *block;
}

}  // namespace quorvel::sim
