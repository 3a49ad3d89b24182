// UARTprintf and UARTvprintf: every conversion, the width and fill rules and the ERROR cases,
// checked as the exact list of UARTwrite calls (wire bytes of each) that a format produces.
// Runs on the `uartstdio_probe` build, whose UARTwrite calls the write recorder can see.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver_fake.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"
#include "write_probe.h"

namespace {

using quorvel::probe::WriteRecorder;
using Writes = std::vector<std::string>;

class Formatter : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::fake::Reset();
    UARTStdioConfig(0, 115200, 16000000);
    quorvel::fake::Reset();
    recorder_.emplace();
  }
  void TearDown() override { recorder_.reset(); }

  Writes Run(const std::function<void()>& print) {
    recorder_->Clear();
    quorvel::fake::ClearWire(UART0_BASE);
    print();
    return recorder_->Writes();
  }

  std::optional<WriteRecorder> recorder_;
};

// One format with its arguments, and the writes it must make.
struct FormatCase {
  std::string name;
  std::function<void()> print;
  Writes writes;
};

template <typename... Args>
FormatCase Fmt(std::string name, Writes writes, const char* pcFormat, Args... args) {
  return FormatCase{std::move(name), [=] { UARTprintf(pcFormat, args...); }, std::move(writes)};
}

std::string Spaces(size_t n) { return std::string(n, ' '); }
std::string Zeros(size_t n) { return std::string(n, '0'); }

TEST_F(Formatter, ConversionsAndSegmentation) {
  const std::vector<FormatCase> cases = {
      Fmt("EmptyFormat", {}, ""),
      Fmt("TextOnly", {"abc"}, "abc"),
      Fmt("TextWithLineFeeds", {"a\r\nb\r\n"}, "a\nb\n"),
      Fmt("TextControlAndHighBytes", {"\x01\t\xff\x7f"}, "\x01\t\xff\x7f"),
      Fmt("ReadingLine", {"", "2600", "\r\n"}, "%d\n", 2600),
      Fmt("TwoFieldsFourWrites", {"", "1", "", "2"}, "%d%d", 1, 2),
      Fmt("TextAroundField", {"v=", "7", " mV"}, "v=%d mV", 7),
      Fmt("ZeroDecimal", {"", "0"}, "%d", 0),
      Fmt("ZeroHex", {"", "0"}, "%x", 0u),
      Fmt("ZeroUnsigned", {"", "0"}, "%u", 0u),
      Fmt("AllOnesSigned", {"", "-1"}, "%d", 0xFFFFFFFFu),
      Fmt("AllOnesSignedI", {"", "-1"}, "%i", 0xFFFFFFFFu),
      Fmt("AllOnesUnsigned", {"", "4294967295"}, "%u", 0xFFFFFFFFu),
      Fmt("AllOnesHex", {"", "ffffffff"}, "%x", 0xFFFFFFFFu),
      Fmt("MostNegative", {"", "-2147483648"}, "%d", 0x80000000u),
      Fmt("MostPositive", {"", "2147483647"}, "%d", 0x7FFFFFFFu),
      Fmt("NegativeAsUnsigned", {"", "4294967254"}, "%u", -42),
      Fmt("PowerOfTenBoundary", {"", "1000000000"}, "%u", 1000000000u),
      Fmt("BelowPowerOfTen", {"", "999999999"}, "%u", 999999999u),
      Fmt("PowerOfSixteenBoundary", {"", "10000000"}, "%x", 0x10000000u),
      Fmt("UpperXIsLowercase", {"", "abc"}, "%X", 0xABCu),
      Fmt("Pointer", {"", "20000000"}, "%p", 0x20000000u),
      Fmt("CharLowByte", {"", "A"}, "%c", 0x141u),
      Fmt("CharNul", {"", std::string(1, '\0')}, "%c", 0u),
      Fmt("CharLineFeed", {"", "\r\n"}, "%c", 10u),
      Fmt("CharIgnoresWidth", {"", "x"}, "%5c", 'x'),
      Fmt("CharIgnoresZeroFill", {"", "x"}, "%05c", 'x'),
      Fmt("StringEmptyStillWrites", {"[", "", "|", "7", "]"}, "[%s|%d]", "", 7),
      Fmt("StringEmptyFilled", {"", "", " ", " ", " "}, "%3s", ""),
      Fmt("StringWithPercent", {"", "50%d"}, "%s", "50%d"),
      Fmt("StringWithLineFeed", {"", "a\r\n"}, "%s", "a\n"),
      Fmt("PercentEscape", {"100", "%"}, "100%%"),
      Fmt("PercentIgnoresWidth", {"", "%"}, "%5%"),
      Fmt("PercentIgnoresZeroFill", {"", "%"}, "%05%"),
      Fmt("UnknownConversion", {"", "ERROR"}, "%q"),
      Fmt("UpperD", {"", "ERROR"}, "%D"),
      Fmt("UpperS", {"", "ERROR"}, "%S"),
      Fmt("UpperC", {"", "ERROR"}, "%C"),
      Fmt("LengthModifier", {"", "ERROR", "d"}, "%ld", 42),
      Fmt("Precision", {"", "ERROR", "2d"}, "%.2d", 42),
      Fmt("ErrorTakesNoArgument", {"", "ERROR", "|", "7"}, "%5q|%d", 7),
      Fmt("MinusFlagKeepsArgument", {"", "ERROR", "5d ", "42"}, "%-5d %d", 42),
      Fmt("PlusFlag", {"", "ERROR", "d"}, "%+d", 1),
      Fmt("TrailingPercent", {"abc", "ERROR"}, "abc%"),
      Fmt("TrailingPercentWithWidth", {"", "ERROR"}, "%05"),
      Fmt("SeveralConversions", {"", "a", ":", "ff", ":", "-3", ":", "s", " "}, "%c:%x:%d:%2s", 'a',
          0xFFu, -3, "s"),
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Run(c.print), c.writes) << c.name;
  }
}

// The numeric field table: format, argument word, the field.
struct NumericCase {
  const char* pcFormat;
  uint32_t ui32Arg;
  std::string field;
};

TEST_F(Formatter, NumericFieldWidthAndFill) {
  const uint32_t kMinus5 = static_cast<uint32_t>(-5);
  const uint32_t kMinus42 = static_cast<uint32_t>(-42);
  const uint32_t kMinusBillion = static_cast<uint32_t>(-1000000000);
  const std::vector<NumericCase> cases = {
      {"%5d", 42, "   42"},
      {"%05d", 42, "00042"},
      {"%005d", 42, "00042"},
      {"%5d", kMinus42, "  -42"},
      {"%05d", kMinus42, "-0042"},
      {"%4d", kMinus42, " -42"},
      {"%04d", kMinus42, "-042"},
      {"%3d", kMinus42, "-42"},
      {"%02d", kMinus42, "-42"},
      {"%2d", 42, "42"},
      {"%1d", 42, "42"},
      {"%0d", 5, "5"},
      {"%010d", 5, "0000000005"},
      {"%10d", 5, Spaces(9) + "5"},
      {"%15d", 5, Spaces(14) + "5"},
      {"%015d", 5, Zeros(14) + "5"},
      {"%16d", 5, "5"},
      {"%16d", 55, Spaces(14) + "55"},
      {"%16d", kMinus5, Spaces(14) + "-5"},
      {"%016d", kMinus5, "-" + Zeros(14) + "5"},
      {"%17d", 5, "5"},
      {"%100d", 5, "5"},
      {"%11d", kMinusBillion, "-1000000000"},
      {"%12d", kMinusBillion, " -1000000000"},
      {"%012d", kMinusBillion, "-01000000000"},
      {"%6u", 3300, "  3300"},
      {"%08x", 0xBEE, "00000bee"},
      {"%8x", 0xBEE, "     bee"},
      {"%4X", 0xAB, "  ab"},
      {"%22x", 0xABC, "abc"},
      {"%16x", 0xFFFFFFFF, Spaces(8) + "ffffffff"},
      {"%08p", 0x1234, "00001234"},
      {"%5i", kMinus42, "  -42"},
      // Width digits accumulate modulo 2^32: 4294967297 is 1, so no fill.
      {"%4294967297d", 42, "42"},
      // 4294967296 wraps to 0: a "0" right after it selects zero fill, other digits do not.
      {"%42949672965d", 42, "   42"},
      {"%429496729605d", 42, "00042"},
  };
  for (const NumericCase& c : cases) {
    EXPECT_EQ(Run([&] { UARTprintf(c.pcFormat, c.ui32Arg); }), (Writes{"", c.field}))
        << c.pcFormat << " of " << c.ui32Arg;
  }
}

// A filled field longer than the 16-character buffer is produced in full by the fill rule and
// sent in pieces of at most 16 characters; fields of up to 16 characters stay one write.
TEST_F(Formatter, FieldsWiderThanBufferGoInPieces) {
  const std::vector<NumericCase> cases = {
      {"%17d", 123, Spaces(14) + "123"},
      {"%025d", static_cast<uint32_t>(-1000000000), "-" + Zeros(14) + "1000000000"},
      {"%25d", static_cast<uint32_t>(-1000000000), Spaces(14) + "-1000000000"},
      {"%022x", 0xFFFFFFFF, Zeros(14) + "ffffffff"},
      {"%24u", 4294967295u, Spaces(14) + "4294967295"},
      {"%17x", 0x123, Spaces(14) + "123"},
  };
  for (const NumericCase& c : cases) {
    Writes expected = {""};
    for (size_t i = 0; i < c.field.size(); i += 16) {
      expected.push_back(c.field.substr(i, 16));
    }
    EXPECT_EQ(Run([&] { UARTprintf(c.pcFormat, c.ui32Arg); }), expected) << c.pcFormat;
  }
}

// The string field table: format, argument, the string as written, the spaces written after it.
struct StringCase {
  const char* pcFormat;
  const char* pcArg;
  size_t spaces;
};

TEST_F(Formatter, StringFieldPadsRightWithSpaces) {
  const std::vector<StringCase> cases = {
      {"%8s", "abc", 5},  {"%08s", "abc", 5}, {"%2s", "abc", 0}, {"%3s", "abc", 0},
      {"%20s", "ab", 18}, {"%s", "abc", 0},   {"%0s", "abc", 0}, {"%40s", "", 40},
  };
  for (const StringCase& c : cases) {
    Writes expected = {"", c.pcArg};
    expected.insert(expected.end(), c.spaces, " ");
    EXPECT_EQ(Run([&] { UARTprintf(c.pcFormat, c.pcArg); }), expected) << c.pcFormat;
  }
}

// Nothing after the terminating NUL belongs to the format: a trailing "%" ends the call.
TEST_F(Formatter, TrailingPercentReadsNothingBeyondNul) {
  const char acFormat[] = "x%\0y%s";
  EXPECT_EQ(Run([&] { UARTprintf(acFormat, "Z"); }), (Writes{"x", "ERROR"}));
  const char acWidth[] = "%12\0%d";
  EXPECT_EQ(Run([&] { UARTprintf(acWidth, 5); }), (Writes{"", "ERROR"}));
}

void CallVprintf(const char* pcFormat, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcFormat);
  UARTvprintf(pcFormat, vaArgP);
  va_end(vaArgP);
}

// UARTvprintf works on a list that its caller has started and standing at the first argument.
TEST_F(Formatter, VprintfTakesCallersList) {
  EXPECT_EQ(Run([] { CallVprintf("%s=%04x%c", "id", 0xBEu, '\n'); }),
            (Writes{"", "id", "=", "00be", "", "\r\n"}));
}

// The whole output of a format reaches the wire of the selected UART, LF as CR LF.
TEST_F(Formatter, WireCarriesTheConcatenatedWrites) {
  UARTprintf("ADC ->\n  Input Pin: AIN3/PE0\n\n");
  UARTprintf("%d\n", 2600);
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n2600\r\n");
  EXPECT_EQ(quorvel::fake::Wire(UART1_BASE), "");
}

}  // namespace
