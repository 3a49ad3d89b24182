// The CPU library the emulator runs on: the one it was compiled against, and new enough.
// A build that links one unicorn and loads another at run time (the system's 2.0.1 beside the
// fetched 2.1.1, both libunicorn.so.2) would run with the old library's slow stores and quirks.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

namespace {

// uc_version() answers major << 24 | minor << 16 | patch << 8 | extra.
TEST(UnicornLibrary, RunTimeVersionIsTheCompiledOneAndAtLeast211) {
  unsigned int major = 0;
  unsigned int minor = 0;
  const unsigned int packed = uc_version(&major, &minor);
  const unsigned int patch = (packed >> 8U) & 0xFFU;
  EXPECT_EQ(major, static_cast<unsigned int>(UC_API_MAJOR));
  EXPECT_EQ(minor, static_cast<unsigned int>(UC_API_MINOR));
  EXPECT_EQ(patch, static_cast<unsigned int>(UC_API_PATCH));
  EXPECT_GE(packed & 0xFFFFFF00U, (2U << 24U) | (1U << 16U) | (1U << 8U))
      << "unicorn " << major << '.' << minor << '.' << patch;
}

}  // namespace
