// ELF reading through libelf's gelf interface. The file descriptor and the Elf handle are
// owned by small RAII holders so that every error path releases them.
#include "core/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quorvel::sim {
namespace {

// Turns an ELF file into segments to load and a symbol table sorted by address, then answers
// lookups by name and by address from that table. Load checks the header first, copies out the
// bytes of the loadable segments next and gathers symbols last; a rejected file leaves through
// Fail as an exception, so the caller never gets a half-filled image. Segment bytes and names are
// copied, so the image stays valid after the descriptor and the Elf handle are released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw ImageError(path + ": " + why);
}

}  // namespace

ElfImage ElfImage::Load(const std::string& path) {
  // libelf requires this version handshake before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    Fail(path, "libelf is unusable");
  }
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    Fail(path, "cannot open the file");
  }
  // Declared after fd and so destroyed before it: elf_end runs while the descriptor is still open.
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    Fail(path, "not an ELF file");
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr) {
    Fail(path, "unreadable ELF header");
  }
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32) {
    Fail(path, "not a 32-bit ELF file");
  }
  if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    Fail(path, "not a little-endian ELF file");
  }
  if (ehdr.e_machine != EM_ARM) {
    Fail(path, "not an ARM executable (e_machine " + std::to_string(ehdr.e_machine) + ")");
  }
  if (ehdr.e_type != ET_EXEC) {
    Fail(path, "not an executable (relocatable object or shared library)");
  }

  ElfImage image;
  image.entry_ = static_cast<std::uint32_t>(ehdr.e_entry);
  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) {
    Fail(path, "unreadable program headers");
  }
  std::size_t file_size = 0;
  // The bytes belong to the Elf handle. A null result is caught in the loop, once a segment needs
  // them.
  char* raw = elf_rawfile(elf.get(), &file_size);
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &phdr) == nullptr) {
      Fail(path, "unreadable program header " + std::to_string(i));
    }
    // A segment without file bytes, such as one holding only .bss, has nothing to copy.
    if (phdr.p_type != PT_LOAD || phdr.p_filesz == 0) {
      continue;
    }
    // The physical address is where the bytes are stored: initialised data that runs in SRAM but
    // is kept in flash lands in flash.
    const auto address = static_cast<std::uint32_t>(phdr.p_paddr);
    const auto length = static_cast<std::uint32_t>(phdr.p_filesz);
    // The 64-bit fields are tested as well because the casts keep only the low half: 0x100000000
    // would become 0 and pass as flash.
    if (phdr.p_paddr > 0xFFFFFFFFu || phdr.p_filesz > 0xFFFFFFFFu ||
        !(kFlash.contains(address, length) || kSram.contains(address, length))) {
      char buffer[160];
      std::snprintf(buffer, sizeof buffer,
                    "segment %zu (0x%08x, %u bytes) does not fit flash (256 KiB at 0) or SRAM "
                    "(32 KiB at 0x20000000)",
                    i, address, length);
      Fail(path, buffer);
    }
    // Subtracting avoids a sum that could wrap, and the offset test before it keeps the difference
    // from going below zero. With a 1000-byte file and offset 900, at most 100 bytes pass.
    if (raw == nullptr || phdr.p_offset > file_size || phdr.p_filesz > file_size - phdr.p_offset) {
      Fail(path, "segment " + std::to_string(i) + " lies outside the file");
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(raw) + phdr.p_offset;
    image.segments_.push_back({address, std::vector<std::uint8_t>(begin, begin + length)});
  }
  if (image.segments_.empty()) {
    Fail(path, "no loadable segment");
  }

  // Symbols, for naming handlers in reports and for finding regions such as the stack.
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
    GElf_Shdr shdr;
    // A zero entry size would divide by zero below. A file without a symbol table still loads,
    // with no symbols.
    if (gelf_getshdr(section, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB ||
        shdr.sh_entsize == 0) {
      continue;
    }
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr) {
      continue;
    }
    const std::size_t count = shdr.sh_size / shdr.sh_entsize;
    for (std::size_t k = 0; k < count; ++k) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr || sym.st_name == 0) {
        continue;
      }
      const char* name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
      const int type = GELF_ST_TYPE(sym.st_info);
      // Names starting with '$' include ARM mapping symbols such as $t and $d, which mark code and
      // data rather than name them.
      if (name == nullptr || name[0] == '\0' || name[0] == '$' || type == STT_SECTION ||
          type == STT_FILE) {
        continue;
      }
      const bool function = type == STT_FUNC;
      auto value = static_cast<std::uint32_t>(sym.st_value);
      if (function) {
        // Bit 0 marks Thumb code: 0x101 becomes 0x100, comparable with plain instruction
        // addresses.
        value &= ~1u;
      }
      const bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
      image.symbols_.push_back(
          {value, static_cast<std::uint32_t>(sym.st_size), name, function, global});
    }
  }
  std::sort(image.symbols_.begin(), image.symbols_.end(),
            [](const ImageSymbol& a, const ImageSymbol& b) { return a.address < b.address; });
  return image;
}

// If several symbols share the name, the one at the lowest address is returned, since the table is
// sorted.
std::optional<ImageSymbol> ElfImage::find_symbol(std::string_view name) const {
  for (const ImageSymbol& symbol : symbols_) {
    if (symbol.name == name) {
      return symbol;
    }
  }
  return std::nullopt;
}

std::optional<ImageSymbol> ElfImage::function_at(std::uint32_t address) const {
  // A sized symbol that contains the address wins; else the nearest function symbol without a
  // size at or below it (hand-written assembly often has none). Among aliases at one address,
  // a global name is preferred over a local one.
  std::optional<ImageSymbol> best;
  // Ranks by higher address, then global binding, then having a size; on a full tie the earlier
  // candidate stays.
  auto better = [](const ImageSymbol& a, const std::optional<ImageSymbol>& b) {
    if (!b) return true;
    if (a.address != b->address) return a.address > b->address;
    if (a.global != b->global) return a.global;
    return (a.size != 0) > (b->size != 0);
  };
  for (const ImageSymbol& symbol : symbols_) {
    // The address comparison comes first so that the unsigned subtraction cannot wrap. A symbol at
    // 0x100 of size 0x20 covers 0x11F but not 0x120.
    if (symbol.function && symbol.size != 0 && symbol.address <= address &&
        address - symbol.address < symbol.size && better(symbol, best)) {
      best = symbol;
    }
  }
  if (best) {
    return best;
  }
  for (const ImageSymbol& symbol : symbols_) {
    // The distance limit keeps a far-off label from claiming the address: one at 0x200 answers up
    // to 0x11FF.
    if (symbol.function && symbol.size == 0 && symbol.address <= address &&
        address - symbol.address < 0x1000 && better(symbol, best)) {
      best = symbol;
    }
  }
  return best;
}

}  // namespace quorvel::sim
