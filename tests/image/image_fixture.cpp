// Loads the firmware image once for the test program and hands out checked look-ups, so that
// a missing symbol or section fails the test that needs it with the name it looked for.
#include "image_fixture.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quorvel::image {
namespace {

struct LoadedImage {
  std::unique_ptr<ElfView> image;
  std::string error;
};

const LoadedImage& Loaded() {
  static const LoadedImage loaded = [] {
    LoadedImage result;
    try {
      result.image = std::make_unique<ElfView>(FirmwarePath());
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }();
  return loaded;
}

}  // namespace

std::filesystem::path FirmwarePath() {
  if (const char* env = std::getenv("QUORVEL_FIRMWARE_ELF"); env != nullptr && *env != '\0') {
    return env;
  }
  return QUORVEL_FIRMWARE_ELF_PATH;
}

void ImageTest::SetUp() {
  ASSERT_NE(Loaded().image, nullptr) << "firmware image not usable: " << Loaded().error;
}

const ElfView& ImageTest::image() {
  if (!Loaded().image) {
    throw std::runtime_error(Loaded().error);
  }
  return *Loaded().image;
}

const Symbol& ImageTest::Sym(std::string_view name) {
  const Symbol* sym = image().FindSymbol(name);
  if (sym == nullptr) {
    throw std::runtime_error("the image has no unique symbol " + std::string(name));
  }
  return *sym;
}

std::uint32_t ImageTest::Addr(std::string_view name) { return Sym(name).value & ~1u; }

const Section& ImageTest::Sec(std::string_view name) {
  const Section* sec = image().FindSection(name);
  if (sec == nullptr) {
    throw std::runtime_error("the image has no section " + std::string(name));
  }
  return *sec;
}

std::uint32_t ImageTest::WordAt(std::uint32_t addr) {
  const auto word = image().Word(addr);
  if (!word) {
    throw std::runtime_error("no stored word at address " + std::to_string(addr));
  }
  return *word;
}

}  // namespace quorvel::image
