// The decoded form of every translated block the core has entered, keyed by start address and
// size. Flash and SRAM blocks have a flat index by halfword address (the last size decoded
// there) so that the per-block lookup is two loads; anything else, and every other size seen
// at an address, is found through a map. A block is decoded once and lives as long as the cache.
#ifndef QUORVEL_EMULATOR_CORE_BLOCK_CACHE_H
#define QUORVEL_EMULATOR_CORE_BLOCK_CACHE_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/elf_image.h"
#include "core/thumb_decode.h"

namespace quorvel::sim {

class BlockCache {
 public:
  // Reads the bytes of a block to decode; false when the range is not readable.
  using CodeReader = std::function<bool(std::uint32_t address, std::span<std::uint8_t> out)>;
  // Called once for each block decoded, before it is first returned.
  using OnDecoded = std::function<void(BlockInfo&)>;

  BlockCache(CodeReader reader, OnDecoded on_decoded);

  // The block last decoded at `address` when it has this size, else nullptr (no decoding).
  BlockInfo* find(std::uint32_t address, std::uint32_t size) const {
    BlockInfo* block = nullptr;
    if (address < kFlash.size) {
      block = flash_index_[address >> 1];
    } else if (address - kSram.base < kSram.size) {
      block = sram_index_[(address - kSram.base) >> 1];
    }
    return block != nullptr && block->size == size ? block : nullptr;
  }
  // The block at `address` with `size`, decoded on first sight.
  BlockInfo& at(std::uint32_t address, std::uint32_t size) {
    if (BlockInfo* block = find(address, size)) [[likely]] {
      return *block;
    }
    return decode(address, size);
  }
  // True once a block has been decoded from SRAM (code may be overwritten by data stores).
  bool has_sram_code() const { return sram_code_; }
  std::size_t size() const { return blocks_.size(); }
  void for_each(const std::function<void(BlockInfo&)>& visit);

 private:
  BlockInfo& decode(std::uint32_t address, std::uint32_t size);

  CodeReader reader_;
  OnDecoded on_decoded_;
  // The flat indexes come zeroed from calloc, which takes tables this large straight from the
  // kernel as zero pages: only the pages a run touches are faulted in (the flash index is 1 MB,
  // a third of the start-up's page faults when it was filled). Null is all zero bits here.
  struct FreeTable {
    void operator()(BlockInfo** table) const { std::free(table); }
  };
  using BlockTable = std::unique_ptr<BlockInfo*[], FreeTable>;
  static BlockTable ZeroedTable(std::size_t entries);

  std::vector<std::unique_ptr<BlockInfo>> blocks_;
  BlockTable flash_index_, sram_index_;                   // by halfword address
  std::unordered_map<std::uint64_t, BlockInfo*> by_key_;  // address << 32 | size
  bool sram_code_ = false;
};

}  // namespace quorvel::sim

#endif
