// The ELF loader accepts the test images and rejects, with a one-line reason, files that are
// not a little-endian 32-bit ARM executable fitting flash and SRAM.
#include "core/elf_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/tests/case_name.h"
#include "core/tests/test_board.h"

namespace quorvel::sim {
namespace {

// Loads the delay image as built for the accepting test, and for the rejecting ones reads it into
// memory, patches a single byte, writes the result to a temporary file and loads that. Since the
// rest of the image stays valid, the error text can be matched to the one check the patch should
// trip. A file that cannot be opened reads as an empty vector.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string WriteTemp(const std::vector<char>& bytes, const std::string& name) {
  std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller loads the path.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ElfImage, LoadsSegmentsAndSymbols) {
  const ElfImage image = ElfImage::Load(test::ImagePath("delay"));
  ASSERT_FALSE(image.segments().empty());
  EXPECT_EQ(image.segments().front().address, 0u);
  const auto reset = image.find_symbol("Reset_Handler");
  ASSERT_TRUE(reset.has_value());
  // Bit 0 marks Thumb code in an ELF function symbol; the loader must hand out the address without
  // it.
  EXPECT_EQ(reset->address & 1u, 0u);
  // An address inside the function, not its start, shows that the lookup goes by range.
  const auto at = image.function_at(reset->address + 2);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->name, "Reset_Handler");
}

struct BadImage {
  const char* name;
  std::size_t offset;  // byte to patch in the ELF header
  char value;
  const char* reason;
};

class ElfRejects : public ::testing::TestWithParam<BadImage> {};

TEST_P(ElfRejects, WithAOneLineReason) {
  std::vector<char> bytes = ReadFile(test::ImagePath("delay"));
  // Guards the patch below against an unread or truncated image; the largest offset used is 18.
  ASSERT_GT(bytes.size(), 64u);
  const BadImage& c = GetParam();
  bytes[c.offset] = c.value;
  const std::string path = WriteTemp(bytes, std::string("bad_") + c.name + ".elf");
  try {
    ElfImage::Load(path);
    FAIL() << "accepted";
  } catch (const ImageError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos);
    // rfind with position 0 matches only at the start, so the message has to begin with the path.
    EXPECT_EQ(what.rfind(path, 0), 0u) << "names the file";
  }
}

// Offset 1 breaks the magic, 4 is the class, 5 the byte order, and 16 and 18 are the low bytes of
// the type and machine fields.
INSTANTIATE_TEST_SUITE_P(Headers, ElfRejects,
                         ::testing::Values(BadImage{"NotElf", 1, 'X', "not an ELF file"},
                                           BadImage{"Class64", 4, 2, "not a 32-bit"},
                                           BadImage{"BigEndian", 5, 2, "not a little-endian"},
                                           BadImage{"NotArm", 18, 3, "not an ARM executable"},
                                           BadImage{"Relocatable", 16, 1, "not an executable"}),
                         CaseName());

TEST(ElfImage, RejectsMissingFile) {
  EXPECT_THROW(ElfImage::Load("/nonexistent/image.elf"), ImageError);
}

TEST(ElfImage, RejectsSegmentOutsideTheMemoryMap) {
  // Move the first program header's physical address to 0x30000000.
  std::vector<char> bytes = ReadFile(test::ImagePath("delay"));
  const auto u32 = [&](std::size_t at) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                      static_cast<unsigned char>(bytes[at + 3]) << 24);
  };
  // The header's word at 28 is the program header table's offset; the physical address lies 12
  // bytes into an entry, its high byte last.
  const std::uint32_t phoff = u32(28);
  bytes[phoff + 12 + 3] = 0x30;  // p_paddr high byte
  const std::string path = WriteTemp(bytes, "outside.elf");
  try {
    ElfImage::Load(path);
    FAIL() << "accepted";
  } catch (const ImageError& error) {
    EXPECT_NE(std::string(error.what()).find("does not fit"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace quorvel::sim
