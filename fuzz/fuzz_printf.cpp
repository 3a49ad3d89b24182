// libFuzzer target: UARTprintf / UARTvprintf with arbitrary formats and argument words, checked
// write by write against the reference model. Input: byte 0 bit 0 picks UARTvprintf; bytes 1-32
// are eight little-endian argument words; the rest is the format, then NUL-separated strings for
// the "s" conversions. Formats and strings sit in heap blocks of their exact size, so reading
// past a terminating NUL is caught by AddressSanitizer.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_model.h"
#include "driver_fake.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"
#include "write_probe.h"

namespace {

constexpr size_t kMaxArgs = 8;
constexpr uint64_t kMaxPad = 256;

// A NUL-terminated copy in a heap block of exactly its size.
class CString {
 public:
  explicit CString(std::string_view text) : size_(text.size()) {
    block_ = std::make_unique<char[]>(size_ + 1);
    std::memcpy(block_.get(), text.data(), size_);
    block_[size_] = '\0';
  }
  const char* c_str() const { return block_.get(); }
  std::string_view view() const { return {block_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> block_;
};

struct Arg {
  bool is_string;
  uint32_t word;
  const char* text;
};

void CallVprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  UARTvprintf(format, args);
  va_end(args);
}

template <typename... Ts>
void Invoke(bool via_vprintf, const char* format, Ts... args) {
  if (via_vprintf) {
    CallVprintf(format, args...);
  } else {
    UARTprintf(format, args...);
  }
}

// Passes each argument with its own type (unsigned int or const char*), as a real caller does.
template <typename... Ts>
void CallWith(bool via_vprintf, const char* format, const std::vector<Arg>& args, Ts... done) {
  if constexpr (sizeof...(Ts) == kMaxArgs) {
    Invoke(via_vprintf, format, done...);
  } else {
    if (sizeof...(Ts) == args.size()) {
      Invoke(via_vprintf, format, done...);
      return;
    }
    const Arg& next = args[sizeof...(Ts)];
    if (next.is_string) {
      CallWith(via_vprintf, format, args, done..., next.text);
    } else {
      CallWith(via_vprintf, format, args, done..., static_cast<unsigned int>(next.word));
    }
  }
}

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
  std::fprintf(stderr, "fuzz_printf: %s\n expected %zu writes, got %zu\n", what, expected.size(),
               actual.size());
  for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    const std::string a = i < actual.size() ? actual[i] : "<none>";
    std::fprintf(stderr, "  %zu: expected [%s] got [%s]%s\n", i, e.c_str(), a.c_str(),
                 e == a ? "" : "  <--");
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool via_vprintf = size > 0 && (data[0] & 1u) != 0;
  uint32_t words[kMaxArgs] = {};
  for (size_t i = 0; i < kMaxArgs * 4; ++i) {
    if (1 + i < size) {
      words[i / 4] |= static_cast<uint32_t>(data[1 + i]) << (8 * (i % 4));
    }
  }
  const size_t text_start = std::min(size, 1 + kMaxArgs * 4);
  const std::string_view rest(reinterpret_cast<const char*>(data) + text_start, size - text_start);

  // The format, then the strings.
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (true) {
    const size_t nul = rest.find('\0', pos);
    pieces.push_back(rest.substr(pos, nul == std::string_view::npos ? rest.npos : nul - pos));
    if (nul == std::string_view::npos) {
      break;
    }
    pos = nul + 1;
  }
  std::vector<CString> strings;
  for (size_t i = 1; i < pieces.size() && strings.size() < kMaxArgs; ++i) {
    strings.emplace_back(pieces[i]);
  }
  const CString empty("");
  auto text_of = [&](size_t index) -> const CString& {
    return strings.empty() ? empty : strings[index % strings.size()];
  };

  const quorvel::model::ArgSource source{[&](size_t index) { return words[index]; },
                                         [&](size_t index) { return text_of(index).view(); }};
  const quorvel::model::FormatResult model =
      quorvel::model::ModelFormat(pieces[0], source, kMaxArgs, kMaxPad);
  const CString format(pieces[0].substr(0, model.cut));

  std::vector<Arg> args;
  for (size_t i = 0; i < model.args.size(); ++i) {
    const bool is_string = model.args[i] == quorvel::model::ArgKind::kString;
    args.push_back(Arg{is_string, words[i], text_of(i).c_str()});
  }

  quorvel::fake::Reset();
  UARTStdioConfig(0, 115200, 16000000);
  quorvel::fake::Reset();
  std::vector<std::string> actual;
  {
    quorvel::probe::WriteRecorder recorder;
    CallWith(via_vprintf, format.c_str(), args);
    actual = recorder.Writes();
  }

  std::vector<std::string> expected;
  std::string wire;
  for (const std::string& written : model.writes) {
    expected.push_back(quorvel::model::ToWire(written));
    wire += expected.back();
  }
  if (actual != expected) {
    Fail("writes differ from the model", expected, actual);
  }
  if (quorvel::fake::Wire(UART0_BASE) != wire) {
    Fail("wire differs from the writes", expected, actual);
  }
  return 0;
}
