// libelf reader behind ElfView: the file is read once into memory and parsed with
// elf_memory; the libelf handle lives only inside the constructor. Section indices in
// sections() equal the ELF section header indices (entry 0 is the null section).
#include "elf_view.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace quorvel::image {
namespace {

// Parses a firmware ELF file into plain vectors and answers look-ups from them. The constructor
// checks the file kind first, then copies sections, symbols and segments in that order, since
// symbols refer to sections by index. Run-time addresses are served from section contents by
// Halfword, on which Word is built, while FlashImage works from the segments and their load
// addresses. The pointers returned by the Find methods point into the view's own vectors, so they
// are valid only while the view exists.
constexpr std::size_t kFlashSize = std::size_t{256} * 1024;

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

std::runtime_error Failure(const std::filesystem::path& path, const std::string& why) {
  return std::runtime_error(path.string() + ": " + why);
}

std::vector<std::uint8_t> Slice(const std::vector<char>& file, std::uint64_t offset,
                                std::uint64_t size, const std::filesystem::path& path) {
  // Comparing the size with what remains after the offset avoids adding two 64-bit values from the
  // file, a sum that could wrap. With a 100-byte file and offset 90, a size of 20 exceeds the
  // remaining 10 and throws.
  if (offset > file.size() || size > file.size() - offset) {
    throw Failure(path, "a section or segment lies outside the file");
  }
  const auto first = file.begin() + static_cast<std::ptrdiff_t>(offset);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::transform(first, first + static_cast<std::ptrdiff_t>(size), bytes.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return bytes;
}

}  // namespace

ElfView::ElfView(const std::filesystem::path& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Failure(path, "cannot open the firmware image (build the target preset first)");
  }
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // libelf requires this version handshake before other calls on it.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    throw Failure(path, "libelf is out of date");
  }
  // elf_memory works on the buffer in place, so `file` has to outlive the handle. Being declared
  // earlier, it is destroyed later.
  ElfHandle elf(elf_memory(file.data(), file.size()));
  GElf_Ehdr ehdr;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &ehdr) == nullptr) {
    throw Failure(path, "not an ELF file");
  }
  // The class check is what lets the 64-bit gelf fields below be narrowed to 32 bits without
  // losing anything.
  if (gelf_getclass(elf.get()) != ELFCLASS32 || ehdr.e_machine != EM_ARM ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_type != ET_EXEC) {
    throw Failure(path, "not a 32-bit little-endian ARM executable");
  }

  std::size_t shstrndx = 0;
  std::size_t shnum = 0;
  if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0 || elf_getshdrnum(elf.get(), &shnum) != 0) {
    throw Failure(path, "unreadable section headers");
  }
  // Sized up front so that entry 0 stays default-constructed and the other entries can be filled
  // in by their ELF index, which Symbol::section relies on.
  sections_.resize(shnum);
  std::size_t symtab_index = 0;
  for (std::size_t i = 1; i < shnum; ++i) {
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr) {
      throw Failure(path, "unreadable section header");
    }
    Section& s = sections_[i];
    const char* name = elf_strptr(elf.get(), shstrndx, shdr.sh_name);
    s.name = name != nullptr ? name : "";
    s.type = shdr.sh_type;
    s.flags = static_cast<std::uint32_t>(shdr.sh_flags);
    s.addr = static_cast<std::uint32_t>(shdr.sh_addr);
    s.size = static_cast<std::uint32_t>(shdr.sh_size);
    s.align = static_cast<std::uint32_t>(shdr.sh_addralign);
    // A NOBITS section has a size but no bytes in the file, so slicing it could read unrelated
    // data or fail the bounds check.
    if (shdr.sh_type != SHT_NOBITS) {
      s.bytes = Slice(file, shdr.sh_offset, shdr.sh_size, path);
    }
    if (shdr.sh_type == SHT_SYMTAB) {
      symtab_index = i;
    }
  }
  // Index 0 is the null section and can never be the symbol table, so it serves as the "not found"
  // value.
  if (symtab_index == 0) {
    throw Failure(path, "no symbol table (the image must not be stripped)");
  }

  Elf_Scn* symscn = elf_getscn(elf.get(), symtab_index);
  GElf_Shdr symhdr;
  Elf_Data* data = elf_getdata(symscn, nullptr);
  if (gelf_getshdr(symscn, &symhdr) == nullptr || data == nullptr || symhdr.sh_entsize == 0) {
    throw Failure(path, "unreadable symbol table");
  }
  // The entry size was checked for zero above. A 32-bit symbol takes 16 bytes, so a table of 1600
  // bytes holds 100 entries, of which entry 0 is the null symbol and is skipped.
  const std::size_t count = symhdr.sh_size / symhdr.sh_entsize;
  for (std::size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
      throw Failure(path, "unreadable symbol");
    }
    // The link field of a symbol table holds the index of the string table with its names.
    const char* name = elf_strptr(elf.get(), symhdr.sh_link, sym.st_name);
    Symbol s;
    s.name = name != nullptr ? name : "";
    s.value = static_cast<std::uint32_t>(sym.st_value);
    s.size = static_cast<std::uint32_t>(sym.st_size);
    s.type = GELF_ST_TYPE(sym.st_info);
    s.bind = GELF_ST_BIND(sym.st_info);
    s.absolute = sym.st_shndx == SHN_ABS;
    // Reserved indices such as SHN_ABS (0xFFF1) lie above the ordinary section count and become 0,
    // which keeps the result usable as an index into sections_. The absolute flag tells such a
    // symbol from an undefined one.
    s.section = sym.st_shndx < shnum ? sym.st_shndx : 0;
    symbols_.push_back(std::move(s));
  }

  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) {
    throw Failure(path, "unreadable program headers");
  }
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &phdr) == nullptr) {
      throw Failure(path, "unreadable program header");
    }
    Segment seg;
    seg.type = phdr.p_type;
    seg.vaddr = static_cast<std::uint32_t>(phdr.p_vaddr);
    seg.paddr = static_cast<std::uint32_t>(phdr.p_paddr);
    seg.filesz = static_cast<std::uint32_t>(phdr.p_filesz);
    seg.memsz = static_cast<std::uint32_t>(phdr.p_memsz);
    // Only the stored bytes are sliced; memsz may be larger, and the difference is memory with no
    // contents in the file.
    seg.bytes = Slice(file, phdr.p_offset, phdr.p_filesz, path);
    segments_.push_back(std::move(seg));
  }
}

const Section* ElfView::FindSection(std::string_view name) const {
  // When several sections share a name, the one with the lowest index is returned.
  const auto it = std::find_if(sections_.begin(), sections_.end(),
                               [name](const Section& s) { return s.name == name; });
  return it == sections_.end() ? nullptr : &*it;
}

std::vector<const Symbol*> ElfView::FindSymbols(std::string_view name) const {
  std::vector<const Symbol*> found;
  for (const Symbol& s : symbols_) {
    if (s.name == name) {
      found.push_back(&s);
    }
  }
  return found;
}

const Symbol* ElfView::FindSymbol(std::string_view name) const {
  const auto found = FindSymbols(name);
  return found.size() == 1 ? found.front() : nullptr;
}

std::optional<std::uint32_t> ElfView::Word(std::uint32_t addr) const {
  // Built from two halfwords, low half first: 0x0198 at the address and 0x2000 two bytes on give
  // 0x20000198. If either half is not stored, there is no result.
  const auto lo = Halfword(addr);
  const auto hi = Halfword(addr + 2);
  if (!lo || !hi) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*lo) | (static_cast<std::uint32_t>(*hi) << 16);
}

std::optional<std::uint16_t> ElfView::Halfword(std::uint32_t addr) const {
  for (const Section& s : sections_) {
    // Sections that are not allocated, such as debug data, usually have address 0 and would
    // otherwise be mistaken for the contents of low flash.
    if ((s.flags & SHF_ALLOC) == 0 || s.type == SHT_NOBITS) {
      continue;
    }
    if (addr >= s.addr && addr - s.addr + 2 <= s.bytes.size()) {
      const std::size_t at = addr - s.addr;
      return static_cast<std::uint16_t>(s.bytes[at] | (s.bytes[at + 1] << 8));
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ElfView::FlashImage() const {
  std::vector<std::uint8_t> flash;
  for (const Segment& seg : segments_) {
    // Segments without stored bytes, such as pure zero-initialised SRAM, are left out because
    // their addresses need not lie in flash.
    if (seg.type != PT_LOAD || seg.filesz == 0) {
      continue;
    }
    const std::size_t end = std::size_t{seg.paddr} + seg.filesz;
    if (end > kFlashSize) {
      throw Failure(path_, "a loadable segment stores bytes outside the 256 KiB flash");
    }
    // Only ever grows the image, so segments may come in any order. If one ends at 0x400 and the
    // next starts at 0x410, the 16 bytes between them stay 0xFF.
    if (flash.size() < end) {
      flash.resize(end, 0xFF);
    }
    std::copy(seg.bytes.begin(), seg.bytes.end(),
              flash.begin() + static_cast<std::ptrdiff_t>(seg.paddr));
  }
  return flash;
}

}  // namespace quorvel::image
