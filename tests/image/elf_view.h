// Read-only view of a 32-bit little-endian ARM ELF image (the firmware), through libelf:
// sections with their bytes, every symbol (local ones included), the program headers and the
// load image as it sits in flash. Loading fails with an exception that names the file and the
// reason; after that the view never changes.
#ifndef QUORVEL_TESTS_IMAGE_ELF_VIEW_H
#define QUORVEL_TESTS_IMAGE_ELF_VIEW_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::image {

struct Section {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint32_t flags = 0;  // SHF_*
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::uint32_t align = 0;
  std::vector<std::uint8_t> bytes;  // empty for SHT_NOBITS
};

struct Symbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  unsigned type = 0;        // STT_*
  unsigned bind = 0;        // STB_*
  std::size_t section = 0;  // index into sections(), 0 when undefined or absolute
  bool absolute = false;
};

struct Segment {
  std::uint32_t type = 0;
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;
  std::uint32_t filesz = 0;
  std::uint32_t memsz = 0;
  std::vector<std::uint8_t> bytes;  // the filesz bytes stored in the file
};

class ElfView {
 public:
  // Throws std::runtime_error when the file is missing or is not a 32-bit ARM ELF executable.
  explicit ElfView(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Segment>& segments() const { return segments_; }

  const Section* FindSection(std::string_view name) const;
  // Symbols of that name; mapping symbols ($t, $d) occur many times, ordinary names once.
  std::vector<const Symbol*> FindSymbols(std::string_view name) const;
  // The one symbol of that name, or nothing when it is missing or not unique.
  const Symbol* FindSymbol(std::string_view name) const;

  // A word at a run-time address inside an allocated section with contents.
  std::optional<std::uint32_t> Word(std::uint32_t addr) const;
  std::optional<std::uint16_t> Halfword(std::uint32_t addr) const;

  // The bytes stored in flash from address 0 up to the end of the last loaded byte, as a
  // programmer writes them (the stored part of every loadable segment, at its load address;
  // gaps read as 0xFF, erased flash). Throws when a segment stores bytes beyond the flash.
  std::vector<std::uint8_t> FlashImage() const;

 private:
  std::filesystem::path path_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
  std::vector<Segment> segments_;
};

}  // namespace quorvel::image

#endif
