// Loads a firmware image from an ELF file: the loadable segments and the symbol table.
// Only a little-endian 32-bit ARM executable whose loaded bytes all fall in flash or SRAM is
// accepted; anything else is rejected with a one-line reason (ImageError::what()).
#ifndef QUORVEL_EMULATOR_CORE_ELF_IMAGE_H
#define QUORVEL_EMULATOR_CORE_ELF_IMAGE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/printable.h"

namespace quorvel::sim {

// The message quotes input; control characters in it are escaped so that it stays one line.
class ImageError : public std::runtime_error {
 public:
  explicit ImageError(const std::string& what) : std::runtime_error(Printable(what)) {}
};

struct MemoryRegion {
  std::uint32_t base;
  std::uint32_t size;
  bool contains(std::uint32_t address, std::uint32_t length) const {
    return address >= base && length <= size && address - base <= size - length;
  }
};

inline constexpr MemoryRegion kFlash{0x00000000u, 256u * 1024u};
inline constexpr MemoryRegion kSram{0x20000000u, 32u * 1024u};

struct ImageSegment {
  std::uint32_t address;  // load (physical) address
  std::vector<std::uint8_t> bytes;
};

struct ImageSymbol {
  std::uint32_t address;  // Thumb bit cleared for functions
  std::uint32_t size;
  std::string name;
  bool function;
  bool global;  // global or weak binding (preferred over local aliases)
};

class ElfImage {
 public:
  // Throws ImageError naming the file and what is wrong with it.
  static ElfImage Load(const std::string& path);

  const std::vector<ImageSegment>& segments() const { return segments_; }
  const std::vector<ImageSymbol>& symbols() const { return symbols_; }
  std::uint32_t entry() const { return entry_; }

  std::optional<ImageSymbol> find_symbol(std::string_view name) const;
  // The function that contains `address`, if any.
  std::optional<ImageSymbol> function_at(std::uint32_t address) const;

 private:
  std::vector<ImageSegment> segments_;
  std::vector<ImageSymbol> symbols_;
  std::uint32_t entry_ = 0;
};

}  // namespace quorvel::sim

#endif
