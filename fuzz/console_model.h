// Reference models of the console library's documented behaviour, written apart from the
// library for the fuzz targets: the formatter as the list of writes a format makes (stated by
// the fill rule F = W - D - S, not by the library's counting algorithm), and line input as a
// state machine over received data-register words. Neither model touches the driver.
#ifndef QUORVEL_FUZZ_CONSOLE_MODEL_H
#define QUORVEL_FUZZ_CONSOLE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::model {

// What one argument-taking conversion takes: a word, or a pointer to a NUL-terminated string.
enum class ArgKind { kWord, kString };

// Value of argument `index` for a conversion of the given kind; for a string, its text.
struct ArgSource {
  std::function<uint32_t(size_t index)> word;
  std::function<std::string_view(size_t index)> text;
};

struct FormatResult {
  std::vector<std::string> writes;      // bytes handed to each UARTwrite, in order
  std::vector<ArgKind> args;            // the argument kinds the format takes, in order
  size_t cut = std::string_view::npos;  // where the format was cut to stay within the limits
};

// Models UARTprintf(format, ...). The model stops before a conversion that would take more than
// `max_args` arguments or send more than `max_pad` string fill spaces, and reports that position
// in `cut`: the writes then are those of the format cut there.
FormatResult ModelFormat(std::string_view format, const ArgSource& args, size_t max_args,
                         uint64_t max_pad);

// The bytes that leave the UART for a buffer handed to UARTwrite: each LF as CR LF.
std::string ToWire(std::string_view written);

// Line input: one UARTgets call over received words, from the current line-end state.
class LineModel {
 public:
  struct Line {
    bool complete = false;     // a line end arrived before the input ran out
    int result = 0;            // what UARTgets returns (when complete)
    std::vector<char> buffer;  // the caller's buffer afterwards
    std::string wire;          // echo and line end
    size_t consumed = 0;       // words taken
  };

  // `buffer` is the caller's buffer before the call (its size is ui32Len).
  Line Gets(std::vector<char> buffer, const std::vector<uint32_t>& input, size_t from);
  bool LastWasCR() const { return last_was_cr_; }
  void SetLastWasCR(bool value) { last_was_cr_ = value; }

 private:
  bool last_was_cr_ = false;
};

}  // namespace quorvel::model

#endif
