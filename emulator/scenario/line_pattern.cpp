// Line patterns on RE2 (see line_pattern.h).
#include "scenario/line_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace quorvel::sim {

namespace {

// Counted repeats ({n,m}) are expanded into copies when compiled: each count is at most
// kMaxRepeat and all of them together (as if nested) at most kMaxRepeatProduct copies. Returns
// what is wrong, or nothing.
std::optional<std::string> CheckRepeats(const std::string& text) {
  unsigned long product = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // an escaped character, "\{" included
      continue;
    }
    if (text[i] != '{') {
      continue;
    }
    unsigned long largest = 0;
    std::size_t j = i + 1;
    while (j < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ',')) {
      unsigned long count = 0;
      std::size_t digits = 0;
      for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j, ++digits) {
        count = digits < 6 ? count * 10 + static_cast<unsigned long>(text[j] - '0')
                           : LinePattern::kMaxRepeat + 1;
      }
      largest = std::max(largest, count);
      if (j < text.size() && text[j] == ',') {
        ++j;
      }
    }
    if (largest > LinePattern::kMaxRepeat) {
      return "repeats a part more than " + std::to_string(LinePattern::kMaxRepeat) + " times";
    }
    product *= std::max(largest, 1ul);
    if (product > LinePattern::kMaxRepeatProduct) {
      return "has repetition counts whose product exceeds " +
             std::to_string(LinePattern::kMaxRepeatProduct);
    }
  }
  return std::nullopt;
}

RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // console bytes, one by one
  options.set_log_errors(false);
  return options;
}

}  // namespace

LinePattern::LinePattern() : LinePattern(std::string()) {}

LinePattern::LinePattern(const std::string& text) : text_(text) {
  if (text.size() > kMaxLength) {
    throw PatternError("regular expression longer than " + std::to_string(kMaxLength) +
                       " characters");
  }
  if (const auto wrong = CheckRepeats(text)) {
    throw PatternError("regular expression '" + text + "' " + *wrong);
  }
  auto compiled = std::make_shared<const RE2>(text, PatternOptions());
  if (!compiled->ok()) {
    throw PatternError("bad regular expression '" + text + "': " + compiled->error());
  }
  compiled_ = std::move(compiled);
}

bool LinePattern::found_in(std::string_view line) const {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *compiled_);
}

}  // namespace quorvel::sim
