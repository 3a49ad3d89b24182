// libFuzzer target: the ELF loader (ElfImage::Load through libelf). Every input file is either
// an image whose segments all lie in flash or SRAM, or an ImageError with a one-line message.
#include <cstdint>
#include <string>

#include "core/elf_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorvel::fuzz::ScratchFile file(".elf");
  const std::string& path = file.write(data, size);
  try {
    const auto image = quorvel::sim::ElfImage::Load(path);
    for (const auto& segment : image.segments()) {
      const auto length = static_cast<std::uint32_t>(segment.bytes.size());
      if (segment.bytes.size() > UINT32_MAX ||
          !(quorvel::sim::kFlash.contains(segment.address, length) ||
            quorvel::sim::kSram.contains(segment.address, length))) {
        quorvel::fuzz::Finding("fuzz_elf", "a segment outside flash and SRAM was accepted");
      }
    }
    (void)image.function_at(image.entry());
    (void)image.find_symbol("main");
  } catch (const quorvel::sim::ImageError& error) {
    quorvel::fuzz::CheckOneLine("fuzz_elf", error);
  }
  return 0;
}
