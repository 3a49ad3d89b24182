// The exit analysis of polling loops on the shapes compilers and drivers give them: which bits
// of which load decide the exit, and a refusal where an address cannot be known.
#include "core/poll_exit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/elf_image.h"
#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim {
namespace {

// Runs AnalysePollExit on small loops from the poll_shapes image, each bounded by the symbols
// shape_N and shape_N_end, without executing them. The analysis gets the loop's bytes, a register
// reader and a flash reader, and returns the loads with the bits of each that can decide the exit.
// Every case compares the verdict, and the loads in order only where the loop was understood.
constexpr std::uint32_t kDevice = 0x400F0000u;
constexpr std::uint32_t kSramBase = 0x20000000u;

struct ShapeCase {
  const char* name;
  int shape;
  bool understood;
  std::vector<PolledBits> reads;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of a raw dump of
// the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PollShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PollShapes, ExitBitsOfEachLoad) {
  const ShapeCase& c = GetParam();
  // Static, so the image is loaded once for all cases; the segment reference and the flash reader
  // below point into it.
  static const ElfImage image = ElfImage::Load(test::ImagePath("poll_shapes"));
  const std::string name = "shape_" + std::to_string(c.shape);
  const auto start = image.find_symbol(name);
  const auto end = image.find_symbol(name + "_end");
  ASSERT_TRUE(start && end);
  const ImageSegment& text = image.segments().front();
  auto flash = [&text](std::uint32_t address, unsigned size) -> std::optional<std::uint32_t> {
    // Reads not wholly inside the segment yield no value, so the analysis cannot take a constant
    // from there.
    if (address < text.address || address + size > text.address + text.bytes.size()) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // Assembles little-endian: bytes 78 56 34 12 give 0x12345678.
      value |= static_cast<std::uint32_t>(text.bytes[address - text.address + i]) << (8 * i);
    }
    return value;
  };
  // Symbol addresses become offsets into the segment; the end symbol is exclusive.
  const std::span<const std::uint8_t> bytes(text.bytes.data() + (start->address - text.address),
                                            end->address - start->address);
  const PollExit exit = AnalysePollExit(
      start->address, bytes,
      [](unsigned reg) { return reg == 0   ? kDevice
                                : reg == 2 ? kSramBase
                                           : 0xDEAD0000u + reg; },
      flash);
  EXPECT_EQ(exit.understood, c.understood);
  if (!c.understood) {
    return;
  }
  // Fatal on a mismatch, because the loop indexes the analysed loads by the expected count.
  ASSERT_EQ(exit.reads.size(), c.reads.size());
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("load " + std::to_string(i));
    EXPECT_EQ(exit.reads[i].address, c.reads[i].address);
    EXPECT_EQ(exit.reads[i].size, c.reads[i].size);
    EXPECT_EQ(exit.reads[i].bits, c.reads[i].bits);
  }
}

// Masks are relative to the loaded value: the byte load at kDevice + 1 expects 0x02, which is bit
// 9 of the word at kDevice. A load that cannot affect the exit is still listed, with bits 0, and
// where the bits are not followed through an OR, all 32 bits of both loads count.
INSTANTIATE_TEST_SUITE_P(
    PollExit, PollShapes,
    ::testing::Values(ShapeCase{"TstImmediate", 1, true, {{kDevice, 4, 0x10}}},
                      ShapeCase{"ShiftIntoNegative", 2, true, {{kDevice + 4, 4, 0x10}}},
                      ShapeCase{"ShiftIntoCarry", 3, true, {{kDevice, 4, 0x40}}},
                      ShapeCase{"AndThenCompareZero", 4, true, {{kDevice, 4, 0x20}}},
                      ShapeCase{"AddressFromLiteralPool", 5, true, {{kDevice + 0x18, 4, 0x10}}},
                      ShapeCase{"ByteLoad", 6, true, {{kDevice + 1, 1, 0x02}}},
                      ShapeCase{"FieldComparedWithAValue", 7, true, {{kDevice, 4, 0xF00}}},
                      ShapeCase{"WholeWordCompared", 8, true, {{kDevice, 4, 0xFFFFFFFFu}}},
                      ShapeCase{
                          "SecondLoadUnused", 9, true, {{kDevice, 4, 0x1}, {kDevice + 8, 4, 0}}},
                      ShapeCase{"TstWithMaskRegister", 10, true, {{kDevice, 4, 0x40}}},
                      ShapeCase{"PointerChaseIsRefused", 11, false, {}},
                      ShapeCase{"FlagInSram", 12, true, {{kSramBase + 0x10, 4, 0xFFFFFFFFu}}},
                      ShapeCase{"ShiftRightIntoCarry", 13, true, {{kDevice, 4, 0x10}}},
                      ShapeCase{"WideShiftIntoNegative", 14, true, {{kDevice, 4, 0x2}}},
                      ShapeCase{"UnfollowedOrCountsWhole",
                                15,
                                true,
                                {{kDevice, 4, 0xFFFFFFFFu}, {kDevice + 4, 4, 0xFFFFFFFFu}}}),
    CaseName());

}  // namespace
}  // namespace quorvel::sim
