// Shared checks of the emulator's input fuzz targets: a refused input must come with a one-line
// message (non-empty, no line break), and file-reading parsers get their input through a
// per-process scratch file. A violated check aborts, which libFuzzer reports as a finding.
#ifndef QUORVEL_FUZZ_EMULATOR_FUZZ_SUPPORT_H
#define QUORVEL_FUZZ_EMULATOR_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvel::fuzz {

[[noreturn]] inline void Finding(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

// The message of a refused input: what a user sees after "quorvel-sim: ".
inline void CheckOneLine(const char* target, const std::exception& error) {
  const std::string_view message = error.what();
  if (message.empty()) {
    Finding(target, "refused with an empty message");
  }
  if (message.find_first_of("\r\n") != std::string_view::npos) {
    Finding(target, "refused with a message of more than one line: " + std::string(message));
  }
}

// A file under /tmp holding the current input; removed when the process ends.
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix)
      : path_("/tmp/quorvel-fuzz-" + std::to_string(::getpid()) + suffix) {}
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& write(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
      Finding("scratch file", "cannot write " + path_);
    }
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace quorvel::fuzz

#endif
