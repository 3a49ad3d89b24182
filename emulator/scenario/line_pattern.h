// A scenario's line pattern (wait_line, never_line, forbid): a regular expression searched
// anywhere in a console line, matched by RE2 in time linear in the line's length whatever the
// pattern, byte by byte (Latin-1) as the console bytes come. Patterns are bounded in length and
// in counted repeats, so compiled programs stay small; back-references and look-around, which
// need backtracking, are refused.
#ifndef QUORVEL_EMULATOR_SCENARIO_LINE_PATTERN_H
#define QUORVEL_EMULATOR_SCENARIO_LINE_PATTERN_H

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvel::sim {

class PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LinePattern {
 public:
  static constexpr std::size_t kMaxLength = 512;
  static constexpr unsigned long kMaxRepeat = 100;
  static constexpr unsigned long kMaxRepeatProduct = 10000;

  LinePattern();  // matches every line
  // Throws PatternError with the whole message ("bad regular expression '(': missing ): (").
  explicit LinePattern(const std::string& text);

  bool found_in(std::string_view line) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const re2::RE2> compiled_;  // immutable, so copies share it
};

}  // namespace quorvel::sim

#endif  // QUORVEL_EMULATOR_SCENARIO_LINE_PATTERN_H
