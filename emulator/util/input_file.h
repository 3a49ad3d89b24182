// Files that the user names as inputs (CSV waveforms, scenarios) are read whole, so only a
// regular file up to a size limit is accepted: a device (/dev/zero), a FIFO or a terminal
// would be read for ever, a huge file would exhaust memory. Returns why a file is refused;
// a file that does not exist is left to the caller's open, which reports it.
#ifndef QUORVEL_EMULATOR_UTIL_INPUT_FILE_H
#define QUORVEL_EMULATOR_UTIL_INPUT_FILE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel::sim {

inline constexpr std::uintmax_t kMaxInputFileBytes = std::uintmax_t{64} * 1024 * 1024;

inline std::optional<std::string> RefuseInputFile(const std::string& path,
                                                  std::uintmax_t limit = kMaxInputFileBytes) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return std::nullopt;  // opening it fails, and the caller says so in its own words
  }
  if (!std::filesystem::is_regular_file(status)) {
    return "is not a regular file";
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    return "cannot be read";
  }
  if (size > limit) {
    return "is larger than " + std::to_string(limit / (std::uintmax_t{1024} * 1024)) + " MiB";
  }
  return std::nullopt;
}

}  // namespace quorvel::sim

#endif
