// Where a stack overflow was written from. The core learns of a stray stack write inside a
// block and knows only the block's start; the overflowing store is the first instruction from
// there that stores through SP (PUSH, STMDB SP!, STR/STRB/STRH/STRD/VSTR/VPUSH with base SP).
// Invariant: pure decoding of the image's bytes; the start itself when no such store follows.
#ifndef QUORVEL_EMULATOR_FAULTS_STACK_STORE_H
#define QUORVEL_EMULATOR_FAULTS_STACK_STORE_H

#include <cstdint>

#include "core/elf_image.h"

namespace quorvel::sim {

// True when the Thumb instruction with these halfwords stores through SP.
bool StoresThroughSp(std::uint16_t first, std::uint16_t second);

// The address of the first store through SP within `limit` instructions from `from`.
std::uint32_t FirstStackStore(const ElfImage& image, std::uint32_t from, unsigned limit = 64);

}  // namespace quorvel::sim

#endif
