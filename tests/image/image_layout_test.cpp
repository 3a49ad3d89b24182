// Static checks of the linked firmware image: the vector table word by word, the RESET
// section, the SRAM map address by address, the copy-and-zero table, the stored start values,
// the build's by-products, the single floating-point instruction, and the footprint (printed).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image_fixture.h"

namespace quorvel::image {
namespace {

// Compares the linked image with fixed expectations, using the fixture's look-ups for symbols,
// sections and stored words. The suites are aliases of one fixture, so they share the image that
// was loaded once, and no test depends on another having run. The expected numbers are tied
// together: 20 bytes of start values and 388 zeroed bytes make 408 bytes of SRAM, which puts the
// stack top at 0x20000198. A deliberate change of the memory layout therefore has to be carried
// through several tests and tables here.
constexpr std::uint32_t kStackTop = 0x20000198;
// Counts word 0, the initial stack pointer, as well as vectors 1 to 154.
constexpr std::uint32_t kVectorCount = 155;

// Expected content of vectors 1 to 154, as ranges; nullptr marks a reserved (zero) entry.
struct VectorRange {
  // Both ends are inclusive, so a single vector has first equal to last.
  std::uint32_t first;
  std::uint32_t last;
  const char* handler;
};
constexpr const char* kDefault = "IntDefaultHandler";
// The ranges add up to 34 reserved entries, 116 default entries and 4 with a handler of their own,
// 154 in total. Changing a range also means changing the literal counts and the zero list in the
// counting test below.
constexpr VectorRange kVectorMap[] = {
    {1, 1, "Reset_Handler"}, {2, 2, "NmiSR"},      {3, 3, "FaultISR"},
    {4, 6, kDefault},        {7, 10, nullptr},     {11, 12, kDefault},
    {13, 13, nullptr},       {14, 29, kDefault},   {30, 30, "ADC0Sequence0Handler"},
    {31, 56, kDefault},      {57, 58, nullptr},    {59, 67, kDefault},
    {68, 69, nullptr},       {70, 79, kDefault},   {80, 83, nullptr},
    {84, 87, kDefault},      {88, 107, nullptr},   {108, 130, kDefault},
    {131, 131, nullptr},     {132, 154, kDefault},
};

// The map spread over vectors 0 to 154; every vector from 1 must be covered exactly once.
struct ExpectedVectors {
  std::array<const char*, kVectorCount> handler{};
  std::array<int, kVectorCount> covered{};
};

// Counts how often each vector is written instead of rejecting an overlap here; the test that uses
// the table then reports a gap as 0 and an overlap as 2. A range past vector 154 makes at() throw.
ExpectedVectors SpreadVectorMap() {
  ExpectedVectors table;
  for (const VectorRange& r : kVectorMap) {
    for (std::uint32_t v = r.first; v <= r.last; ++v) {
      table.handler.at(v) = r.handler;
      ++table.covered.at(v);
    }
  }
  return table;
}

using VectorTable = ImageTest;

TEST_F(VectorTable, StackTopIsWordZero) {
  const std::uint32_t word0 = WordAt(0);
  EXPECT_EQ(word0, kStackTop);
  EXPECT_EQ(word0 % 8, 0u) << "the initial stack pointer must be 8-byte aligned";
  // StackMem marks the low end of the stack, which grows downwards from its top: 0x20000098 + 256
  // = 0x20000198.
  EXPECT_EQ(word0, Addr("StackMem") + 256) << "vector 0 must be the top of STACK";
}

TEST_F(VectorTable, TableSymbolSpans155WordsFromAddressZero) {
  const Symbol& vectors = Sym("__Vectors");
  EXPECT_EQ(vectors.value, 0u);
  EXPECT_EQ(vectors.size, kVectorCount * 4);
  // Indexing with the symbol's section number works because sections() keeps the ELF numbering.
  EXPECT_EQ(image().sections()[vectors.section].name, "RESET");
  EXPECT_EQ(Sec("RESET").addr, 0u);
}

TEST_F(VectorTable, EveryEntryHoldsItsHandlerOrZero) {
  const ExpectedVectors expected = SpreadVectorMap();
  for (std::uint32_t v = 1; v < kVectorCount; ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    // Stops at a mistake in the map itself before the image gets blamed for it.
    ASSERT_EQ(expected.covered.at(v), 1) << "the test's vector map must cover each vector once";
    const std::uint32_t word = WordAt(4 * v);
    const char* handler = expected.handler.at(v);
    if (handler == nullptr) {
      EXPECT_EQ(word, 0u);
      continue;
    }
    const Symbol& sym = Sym(handler);
    EXPECT_EQ(sym.type, unsigned{STT_FUNC}) << handler << " must be a function";
    // Bit 0 of a vector must be set for the core to enter the handler in Thumb state. It is
    // cleared and set again so that the comparison holds whether or not the symbol value already
    // carries it.
    EXPECT_EQ(word, (sym.value & ~1u) | 1u) << "expected " << handler << " with the Thumb bit";
  }
}

// Reads the raw table without the range map, so an error in the map cannot hide one in the image.
// Counting by address also relies on IntDefaultHandler not sharing its address with another
// handler.
TEST_F(VectorTable, Counts34ZeroAnd116DefaultEntries) {
  const std::uint32_t idh = Addr("IntDefaultHandler") | 1u;
  std::vector<std::uint32_t> zeros;
  int defaults = 0;
  for (std::uint32_t v = 1; v < kVectorCount; ++v) {
    const std::uint32_t word = WordAt(4 * v);
    if (word == 0) {
      zeros.push_back(v);
    }
    defaults += word == idh ? 1 : 0;
  }
  const std::vector<std::uint32_t> expected_zeros = {
      7,  8,  9,  10, 13, 57, 58, 68, 69,  80,  81,  82,  83,  88,  89,  90,  91,
      92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 131};
  EXPECT_EQ(zeros, expected_zeros);
  EXPECT_EQ(zeros.size(), 34u);
  EXPECT_EQ(defaults, 116);
}

using ResetSection = ImageTest;

TEST_F(ResetSection, HandlersFollowTheTableDirectlyInOrder) {
  const Section& reset = Sec("RESET");
  // Each handler must start where the previous symbol ended. The chain begins at 155 * 4 = 620 =
  // 0x26C, just past the table, and moves on by each symbol's size.
  std::uint32_t expected = Addr("__Vectors") + kVectorCount * 4;
  EXPECT_EQ(expected, 0x26Cu);
  for (const char* name : {"Reset_Handler", "NmiSR", "FaultISR", "IntDefaultHandler"}) {
    SCOPED_TRACE(name);
    const Symbol& sym = Sym(name);
    EXPECT_EQ(sym.type, unsigned{STT_FUNC});
    EXPECT_EQ(image().sections()[sym.section].name, "RESET");
    EXPECT_EQ(sym.value & ~1u, expected);
    EXPECT_NE(sym.size, 0u);
    expected = (sym.value & ~1u) + sym.size;
  }
  // Tested before the difference below is taken, since the subtraction is unsigned and would turn
  // an overrun into a huge number.
  EXPECT_LE(expected, reset.addr + reset.size);
  EXPECT_LT(reset.addr + reset.size - expected, 4u) << "only alignment may follow the handlers";
}

TEST_F(ResetSection, UnservicedHandlersAreSeparateEndlessLoops) {
  for (const char* name : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
    SCOPED_TRACE(name);
    const Symbol& sym = Sym(name);
    EXPECT_EQ(sym.size, 2u);
    // 0xE7FE is the 16-bit Thumb branch to its own address, which accounts for the whole size of
    // 2. Halfword returns an optional, so an address without stored bytes fails the comparison.
    EXPECT_EQ(image().Halfword(sym.value & ~1u), std::uint16_t{0xE7FE}) << "expected b .";
  }
  // The three bodies are identical, so a linker that folds equal functions could merge them.
  // Separate addresses let a debugger show which handler the core is stuck in.
  EXPECT_NE(Addr("NmiSR"), Addr("FaultISR"));
  EXPECT_NE(Addr("FaultISR"), Addr("IntDefaultHandler"));
}

TEST_F(ResetSection, BoundsQueryLivesInOrdinaryCode) {
  const Symbol& query = Sym("__user_initial_stackheap");
  EXPECT_EQ(query.type, unsigned{STT_FUNC});
  const Section& home = image().sections()[query.section];
  EXPECT_NE(home.name, "RESET");
  EXPECT_NE(home.flags & SHF_EXECINSTR, 0u);
  EXPECT_EQ((query.value & ~1u) % 4, 0u);
}

TEST_F(ResetSection, TwoRegionMemoryModelIsSelected) {
  const Symbol& model = Sym("__use_two_region_memory");
  EXPECT_EQ(model.bind, unsigned{STB_GLOBAL});
  // Only the presence of the symbol matters, so it must not add any bytes to the image.
  EXPECT_EQ(model.size, 0u) << "the selector takes no room";
}

// The SRAM map, address for address. A size of -1 means: a label, not an object.
struct SramSlot {
  const char* symbol;
  std::uint32_t addr;
  long size;
};
// Gaps between entries are alignment: flag takes one byte, yet value starts at the next multiple
// of 4. The work area ends at 0x20000094, and the stack starts 4 bytes later on an 8-byte
// boundary. HeapMem and StackMem share an address because the heap is empty. The names starting
// with _Z are mangled, so renaming those variables in the source changes them here too.
constexpr SramSlot kSramMap[] = {
    {"flag", 0x20000000, 1},
    {"value", 0x20000004, 4},
    {"sum", 0x20000008, 4},
    {"_ZL10g_ui32Base", 0x2000000C, 4},
    {"_ZZ8UARTgetsE10bLastWasCR", 0x20000010, 1},
    {"pui32ADC0Value", 0x20000014, 32},
    {"__rt_work_area", 0x20000034, 96},
    {"HeapMem", 0x20000098, -1},
    {"StackMem", 0x20000098, -1},
};

using SramMap = ImageTest;

TEST_F(SramMap, EveryObjectAtItsAddress) {
  for (const SramSlot& slot : kSramMap) {
    SCOPED_TRACE(slot.symbol);
    const Symbol& sym = Sym(slot.symbol);
    EXPECT_EQ(sym.value, slot.addr);
    if (slot.size >= 0) {
      EXPECT_EQ(sym.type, unsigned{STT_OBJECT});
      EXPECT_EQ(sym.size, static_cast<std::uint32_t>(slot.size));
    }
  }
}

TEST_F(SramMap, BlocksAre20And388BytesWithTheStackLast) {
  const Section& data = Sec(".data");
  EXPECT_EQ(data.addr, 0x20000000u);
  EXPECT_EQ(data.size, 20u);
  EXPECT_EQ(data.type, unsigned{SHT_PROGBITS}) << "start values must be in the load image";
  const Section& stack = Sec(".stack");
  EXPECT_EQ(stack.addr, 0x20000098u);
  EXPECT_EQ(stack.size, 256u);
  EXPECT_EQ(Sec(".heap").size, 0u);

  std::uint32_t end = 0;
  for (const Section& s : image().sections()) {
    // Empty sections are skipped because they take no room and their type says nothing about the
    // load image.
    if ((s.flags & SHF_ALLOC) == 0 || s.addr < 0x20000000 || s.size == 0) {
      continue;
    }
    SCOPED_TRACE(s.name);
    if (s.name != ".data") {
      EXPECT_EQ(s.type, unsigned{SHT_NOBITS}) << "only .data has start values";
      // 0x20000014 is the end of the 20 bytes of .data, so nothing zero-initialised may start
      // inside the copied block.
      EXPECT_GE(s.addr, 0x20000014u);
    }
    end = std::max(end, s.addr + s.size);
  }
  EXPECT_EQ(end, kStackTop) << "STACK must end the SRAM image";
  EXPECT_EQ(end - 0x20000000u, 408u);
  EXPECT_EQ(Sym("__rt_zero_start").value, 0x20000014u);
  // 388 is the 408 bytes in use minus the 20 that are copied. It includes the stack, so the
  // start-up code is told to clear that as well.
  EXPECT_EQ(Sym("__rt_zero_end").value - Sym("__rt_zero_start").value, 388u);
}

using CopyTable = ImageTest;

// Load address of a section, from the program header that holds it.
std::uint32_t LoadAddress(const ElfView& elf, const Section& sec) {
  const auto& segs = elf.segments();
  // The bound uses filesz, not memsz, so a section that only occupies memory in the segment is not
  // taken as stored. The offset within the segment is the same at both addresses: with vaddr
  // 0x20000000 and paddr 0x1000, a section at 0x20000008 loads from 0x1008.
  const auto it = std::find_if(segs.begin(), segs.end(), [&sec](const Segment& seg) {
    return seg.type == PT_LOAD && seg.filesz > 0 && sec.addr >= seg.vaddr &&
           sec.addr + sec.size <= seg.vaddr + seg.filesz;
  });
  if (it == segs.end()) {
    throw std::runtime_error("no loadable segment stores " + sec.name);
  }
  return it->paddr + (sec.addr - it->vaddr);
}

TEST_F(CopyTable, HoldsTheCopyEntryThenTheZeroEntry) {
  const std::uint32_t start = Sym("__rt_copy_table_start").value;
  // Two entries of four words each. It is an assertion because the loop below reads exactly eight
  // words.
  ASSERT_EQ(Sym("__rt_copy_table_end").value - start, 32u);
  const Symbol& op_copy = Sym("__rt_copy_op_copy");
  const Symbol& op_zero = Sym("__rt_copy_op_zero");
  EXPECT_TRUE(op_copy.absolute && op_zero.absolute);
  // With equal values, the start-up code could not tell a copy entry from a zero entry.
  EXPECT_NE(op_copy.value, op_zero.value);
  EXPECT_EQ(Sym("__rt_copy_length_unit").value, 1u) << "lengths are in bytes";

  const std::uint32_t data_load = LoadAddress(image(), Sec(".data"));
  // Each entry is source, destination, length and operation. The zero entry has no source, so its
  // first word is 0.
  const std::uint32_t expected[8] = {data_load, 0x20000000, 20,  op_copy.value,
                                     0,         0x20000014, 388, op_zero.value};
  for (std::uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("word " + std::to_string(i) + " of the table");
    EXPECT_EQ(WordAt(start + 4 * i), expected[i]);
  }
  EXPECT_EQ(start % 4, 0u);
  EXPECT_LT(start, 0x40000u) << "the table must be in flash";
}

TEST_F(CopyTable, StartValuesAre20ZeroBytesEndingTheFlashImage) {
  const std::uint32_t source = WordAt(Sym("__rt_copy_table_start").value);
  const std::vector<std::uint8_t> flash = image().FlashImage();
  // Must hold before the last 20 bytes are inspected, since stepping back from the end needs an
  // image at least that long.
  ASSERT_EQ(flash.size(), std::size_t{source} + 20) << "nothing may follow the start values";
  EXPECT_TRUE(std::all_of(flash.end() - 20, flash.end(), [](std::uint8_t b) { return b == 0; }));
}

using BuildOutputs = ImageTest;

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing build output " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(BuildOutputs, BinaryIsTheLoadImageAndHexAndMapExist) {
  // The other outputs are looked for beside the ELF file, so an image named through the
  // environment needs them in its own directory.
  const auto dir = image().path().parent_path();
  EXPECT_EQ(ReadFile(dir / "quorvel.bin"), image().FlashImage());
  const auto hex = ReadFile(dir / "quorvel.hex");
  const std::string end_record = ":00000001FF";
  // Also guarantees that front() below has an element to read.
  ASSERT_GT(hex.size(), end_record.size());
  EXPECT_EQ(hex.front(), ':');
  EXPECT_NE(std::search(hex.begin(), hex.end(), end_record.begin(), end_record.end()), hex.end());
  const auto map = ReadFile(dir / "quorvel.map");
  const std::string needle = "__rt_copy_table_start";
  EXPECT_NE(std::search(map.begin(), map.end(), needle.begin(), needle.end()), map.end());
}

// Thumb code regions of the image, from the ARM mapping symbols ($t code, $a/$d other).
std::vector<std::pair<std::uint32_t, std::uint32_t>> ThumbRegions(const ElfView& elf) {
  // Ordered by address, so the mark after a given one is where its region ends. If two marks share
  // an address, the later one in the symbol table replaces the earlier.
  std::map<std::uint32_t, char> marks;  // address -> 't', 'a' or 'd'
  for (const Symbol& s : elf.symbols()) {
    if (s.name.size() >= 2 && s.name[0] == '$' && s.section != 0 &&
        (elf.sections()[s.section].flags & SHF_EXECINSTR) != 0) {
      // Only the second character counts, so a mapping symbol with a suffix, such as $t.1, is
      // treated like $t.
      marks[s.value] = s.name[1];
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
  for (const Section& sec : elf.sections()) {
    if ((sec.flags & SHF_EXECINSTR) == 0 || sec.size == 0) {
      continue;
    }
    const std::uint32_t end = sec.addr + sec.size;
    for (auto it = marks.lower_bound(sec.addr); it != marks.end() && it->first < end; ++it) {
      if (it->second != 't') {
        continue;
      }
      const auto next = std::next(it);
      // The next mark may belong to a later section, so the region is cut at the end of this one.
      // In a section from 0x200 to 0x240 with $t at 0x200 and $d at 0x230, the region is 0x200 to
      // 0x230.
      const std::uint32_t stop = next == marks.end() ? end : std::min(end, next->first);
      regions.emplace_back(it->first, stop);
    }
  }
  return regions;
}

using FloatingPoint = ImageTest;

TEST_F(FloatingPoint, OnlyInstructionIsTheFpscrWriteOfTheRuntime) {
  const auto regions = ThumbRegions(image());
  ASSERT_FALSE(regions.empty()) << "no mapping symbols: cannot tell code from data";
  std::vector<std::uint32_t> fp_at;
  std::uint32_t decoded = 0;
  for (const auto& [begin, end] : regions) {
    for (std::uint32_t pc = begin; pc + 2 <= end;) {
      const std::uint16_t hw1 = image().Halfword(pc).value();
      // The top five bits give the length: 0x1D, 0x1E and 0x1F start a 32-bit instruction. 0xE7FE
      // gives 0x1C and is 16 bits long, while 0xEEE1 gives 0x1D and is wide. A wrong length would
      // put every later decode in the region out of step.
      const bool wide = (hw1 >> 11) >= 0x1D;
      if (!wide) {
        pc += 2;
        ++decoded;
        continue;
      }
      ASSERT_LE(pc + 4, end) << "a 32-bit instruction runs past its code region at " << pc;
      const std::uint16_t hw2 = image().Halfword(pc + 2).value();
      const unsigned coprocessor = (hw2 >> 8) & 0xFu;
      // Floating-point instructions are coprocessor encodings addressed to coprocessor 10 or 11.
      // For 0xEEE1 followed by 0x0A10, the mask leaves 0xEC00 and the coprocessor field is 10.
      if ((hw1 & 0xEC00u) == 0xEC00u && (coprocessor == 10 || coprocessor == 11)) {
        fp_at.push_back(pc);
        EXPECT_EQ(hw1, 0xEEE1u) << "not a vmsr fpscr at " << pc;
        // The top four bits name the source register and are masked off, so the compiler may use
        // whichever register it likes.
        EXPECT_EQ(hw2 & 0x0FFFu, 0x0A10u) << "not a vmsr fpscr at " << pc;
      }
      pc += 4;
      ++decoded;
    }
  }
  // Guards against passing because almost no code was found to decode.
  EXPECT_GT(decoded, 100u);
  ASSERT_EQ(fp_at.size(), 1u) << "exactly one floating-point instruction expected";
  const Symbol& rt = Sym("__main");
  EXPECT_GE(fp_at.front(), rt.value & ~1u);
  EXPECT_LT(fp_at.front(), (rt.value & ~1u) + rt.size);
}

using Footprint = ImageTest;

TEST_F(Footprint, FitsTheDeviceAndIsPrinted) {
  // Measured up to the last stored byte, so gaps between segments count as used flash.
  const std::size_t flash = image().FlashImage().size();
  std::uint32_t sram_end = 0;
  for (const Section& s : image().sections()) {
    if ((s.flags & SHF_ALLOC) != 0 && s.addr >= 0x20000000) {
      sram_end = std::max(sram_end, s.addr + s.size);
    }
  }
  // If no section lay in SRAM, this would wrap to a huge value and the check for 408 would fail
  // instead of reporting an empty footprint.
  const std::uint32_t sram = sram_end - 0x20000000u;
  std::cout << "quorvel footprint: flash " << flash << " bytes of 262144, SRAM " << sram
            << " bytes of 32768\n";
  // Recorded properties go into the test program's XML or JSON report, so the sizes can be read
  // without parsing the printed line.
  RecordProperty("flash_bytes", std::to_string(flash));
  RecordProperty("sram_bytes", std::to_string(sram));
  EXPECT_LE(flash, 256u * 1024u);
  EXPECT_EQ(sram, 408u);
}

}  // namespace
}  // namespace quorvel::image
