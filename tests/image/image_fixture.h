// The firmware image under test, shared by every image check: its path is fixed by the build
// (QUORVEL_FIRMWARE_ELF_PATH) unless the environment variable QUORVEL_FIRMWARE_ELF names
// another. The image is loaded once per test program; when it is missing or unreadable every
// test fails at SetUp with the loader's message instead of passing vacuously.
#ifndef QUORVEL_TESTS_IMAGE_IMAGE_FIXTURE_H
#define QUORVEL_TESTS_IMAGE_IMAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "elf_view.h"

namespace quorvel::image {

std::filesystem::path FirmwarePath();

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override;

  static const ElfView& image();
  // The unique symbol of that name; throws (and so fails the test) when missing.
  static const Symbol& Sym(std::string_view name);
  // A symbol's address with the Thumb bit cleared.
  static std::uint32_t Addr(std::string_view name);
  static const Section& Sec(std::string_view name);
  static std::uint32_t WordAt(std::uint32_t addr);
};

}  // namespace quorvel::image

#endif
