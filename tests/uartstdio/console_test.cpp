// Port selection, raw output and line/character input of the console library, on the driver
// fake: call order and arguments of the driver calls, wire bytes per UART, echo, and the
// line-end state that lasts from one UARTgets call to the next.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_fake.h"
#include "driverlib/sysctl.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

namespace {

using namespace std::string_literals;
using quorvel::fake::Call;

constexpr uint32_t kClock = 40000000;
constexpr uint32_t kBaud = 115200;

// Power-on fake with UART0 selected as the console; the selection's own calls are not logged.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::fake::Reset();
    UARTStdioConfig(0, kBaud, kClock);
    quorvel::fake::Reset();
  }
};

// ---- UARTwrite ----

struct WriteCase {
  std::string name;
  std::string buffer;
  uint32_t ui32Len;
  std::string wire;
};

TEST_F(Console, WriteSendsLengthBytesWithLineFeedAsCrLf) {
  const std::vector<WriteCase> cases = {
      {"LengthZero", "abc", 0, ""},
      {"Plain", "abc", 3, "abc"},
      {"LineFeedInMiddle", "a\nb", 3, "a\r\nb"},
      {"CrLfBecomesCrCrLf", "\r\n", 2, "\r\r\n"},
      {"TwoLineFeeds", "\n\n", 2, "\r\n\r\n"},
      {"NulInsideLength", "a\0b"s, 3, "a\0b"s},
      {"LengthEndsTheWrite", "abc", 2, "ab"},
      {"HighAndControlBytes", "\x80\xff\x1b\b", 4, "\x80\xff\x1b\b"},
  };
  for (const WriteCase& c : cases) {
    quorvel::fake::ClearWire(UART0_BASE);
    EXPECT_EQ(UARTwrite(c.buffer.data(), c.ui32Len), static_cast<int>(c.ui32Len)) << c.name;
    EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), c.wire) << c.name;
  }
}

TEST_F(Console, WriteOfLengthZeroMakesNoDriverCall) {
  EXPECT_EQ(UARTwrite("x", 0), 0);
  EXPECT_TRUE(quorvel::fake::Calls().empty());
}

// ---- UARTStdioConfig ----

struct PortCase {
  uint32_t ui32Port;
  uint32_t ui32Base;
  uint32_t ui32Periph;
};

constexpr std::array<PortCase, 3> kPorts = {{
    {0, UART0_BASE, SYSCTL_PERIPH_UART0},
    {1, UART1_BASE, SYSCTL_PERIPH_UART1},
    {2, UART2_BASE, SYSCTL_PERIPH_UART2},
}};

TEST_F(Console, ConfigCallsInOrderWithClockBeforeBaud) {
  for (const PortCase& c : kPorts) {
    quorvel::fake::Reset();
    UARTStdioConfig(c.ui32Port, 9600, 16000000);
    const std::vector<Call> expected = {
        {"SysCtlPeripheralPresent", {c.ui32Periph}},
        {"SysCtlPeripheralEnable", {c.ui32Periph}},
        {"UARTConfigSetExpClk", {c.ui32Base, 16000000, 9600, 0x60}},
        {"UARTEnable", {c.ui32Base}},
    };
    EXPECT_EQ(quorvel::fake::Calls(), expected) << "port " << c.ui32Port;
    UARTwrite("p", 1);
    EXPECT_EQ(quorvel::fake::Wire(c.ui32Base), "p") << "port " << c.ui32Port;
  }
}

TEST_F(Console, AbsentUartChangesNothing) {
  quorvel::fake::SetPresent(SYSCTL_PERIPH_UART1, false);
  UARTStdioConfig(1, kBaud, kClock);
  const std::vector<Call> expected = {{"SysCtlPeripheralPresent", {SYSCTL_PERIPH_UART1}}};
  EXPECT_EQ(quorvel::fake::Calls(), expected);
  EXPECT_FALSE(quorvel::fake::IsEnabled(SYSCTL_PERIPH_UART1));
  UARTwrite("still0", 6);
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "still0");
  EXPECT_EQ(quorvel::fake::Wire(UART1_BASE), "");
}

TEST_F(Console, PortAboveTwoChangesNothing) {
  for (const uint32_t ui32Port : {3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
    UARTStdioConfig(ui32Port, kBaud, kClock);
    EXPECT_TRUE(quorvel::fake::Calls().empty()) << "port " << ui32Port;
  }
  UARTwrite("x", 1);
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "x");
}

TEST_F(Console, SecondPortMovesOutputAndInputAndLeavesFirstOn) {
  quorvel::fake::Reset();
  UARTStdioConfig(0, kBaud, kClock);
  UARTprintf("one\n");
  UARTStdioConfig(2, kBaud, kClock);
  UARTprintf("two\n");
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "one\r\n");
  EXPECT_EQ(quorvel::fake::Wire(UART2_BASE), "two\r\n");
  EXPECT_TRUE(quorvel::fake::UartState(UART0_BASE).enabled);
  EXPECT_TRUE(quorvel::fake::IsEnabled(SYSCTL_PERIPH_UART0));
  EXPECT_TRUE(quorvel::fake::CallsNamed("UARTDisable").empty());

  quorvel::fake::FeedInput(UART2_BASE, "k");
  EXPECT_EQ(UARTgetc(), 'k');
  quorvel::fake::FeedInput(UART2_BASE, "hi\x1b");
  std::array<char, 8> acBuf{};
  EXPECT_EQ(UARTgets(acBuf.data(), acBuf.size()), 2);
  EXPECT_STREQ(acBuf.data(), "hi");
  EXPECT_EQ(quorvel::fake::Wire(UART2_BASE), "two\r\nhi\r\r\n");
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "one\r\n");
}

// ---- UARTgets / UARTgetc ----

// Line input from a known line-end state. bLastWasCR is private and lasts for the whole
// program, so each test first drives it: a line ended by CR sets it, and a following LF
// (dropped) with an ESC clears it again.
class LineInput : public Console {
 protected:
  void SetLastWasCR(bool bSet) {
    Feed("\r"s + (bSet ? "" : "\n\x1b"));
    Gets(4);
    if (!bSet) {
      Gets(4);
    }
    quorvel::fake::ClearWire(UART0_BASE);
  }

  // Tells whether the state is set, by whether an LF is dropped; clears it as a side effect.
  bool LastWasCR() {
    quorvel::fake::Reset();
    Feed("\nQ\x1b");
    const int iResult = Gets(4);
    quorvel::fake::Reset();
    return iResult == 1;
  }

  static void Feed(const std::string& bytes) { quorvel::fake::FeedInput(UART0_BASE, bytes); }

  // Reads one line into a buffer of exactly ui32Len bytes, first filled with '#'.
  int Gets(uint32_t ui32Len) {
    buffer_.assign(ui32Len, '#');
    return UARTgets(buffer_.data(), ui32Len);
  }

  std::vector<char> buffer_;
};

struct GetsCase {
  std::string name;
  bool bStartCR;
  std::string input;
  uint32_t ui32Len;
  int iResult;
  std::string buffer;  // the whole buffer afterwards, all ui32Len bytes
  std::string wire;    // echo and line end
  bool bEndCR;
};

TEST_F(LineInput, GetsEditsEchoesAndEndsLines) {
  const std::string kEnd = "\r\r\n";
  const std::string kErase = "\b \b";
  const std::vector<GetsCase> cases = {
      {"TypedLineEndedByCr", false, "abc\r", 8, 3, "abc\0####"s, "abc" + kEnd, true},
      {"LfAfterCrDroppedAtStart", true, "\nab\r", 4, 2, "ab\0#"s, "ab" + kEnd, true},
      {"LfAfterCrDroppedMidLine", true, "xy\nz\r", 8, 3, "xyz\0####"s, "xyz" + kEnd, true},
      {"LfOnEmptyLineEndsIt", false, "\n", 4, 0, "\0###"s, kEnd, false},
      {"LfEndsLineLeavesStateClear", false, "ok\n", 4, 2, "ok\0#"s, "ok" + kEnd, false},
      {"CrWhileSetEndsLine", true, "\r", 4, 0, "\0###"s, kEnd, true},
      {"EscEndsLineKeepsText", false, "ab\x1b", 4, 2, "ab\0#"s, "ab" + kEnd, false},
      {"EscLeavesStateSet", true, "a\x1b", 4, 1, "a\0##"s, "a" + kEnd, true},
      {"BackspaceOnEmptyLineEchoesNothing", false, "\b\bz\r", 4, 1, "z\0##"s, "z" + kEnd, true},
      {"BackspaceErasesOne", false, "ab\bc\r", 8, 2, "ac\0#####"s, "ab" + kErase + "c" + kEnd,
       true},
      {"BackspaceToEmptyThenMore", false, "ab\b\b\b\r", 4, 0, "\0b##"s,
       "ab" + kErase + kErase + kEnd, true},
      {"ErasedByteStaysBeyondCount", false, "abc\b\r", 8, 2, "ab\0#####"s, "abc" + kErase + kEnd,
       true},
      {"ErasedByteBeyondNul", false, "abcd\b\b\r", 8, 2, "ab\0d####"s,
       "abcd" + kErase + kErase + kEnd, true},
      {"FullLineDropsWithoutEcho", false, "abcdef\r", 4, 3, "abc\0"s, "abc" + kEnd, true},
      {"BackspaceOnFullLine", false, "abcd\bX\r", 4, 3, "abX\0"s, "abc" + kErase + "X" + kEnd,
       true},
      {"LengthOneDropsEverything", false, "abc\r", 1, 0, "\0"s, kEnd, true},
      {"LengthOneBackspace", false, "a\b\n", 1, 0, "\0"s, kEnd, false},
      {"NulStoredAndCounted", false, "a\0b\r"s, 8, 3, "a\0b\0####"s, "a\0b"s + kEnd, true},
      {"DelStoredAndEchoed", false, "\x7f\r", 4, 1, "\x7f\0##"s, "\x7f" + kEnd, true},
      {"HighBytesStoredAndEchoed", false, "\x80\xfe\xff\r", 4, 3, "\x80\xfe\xff\0"s,
       "\x80\xfe\xff" + kEnd, true},
      {"OtherControlBytesAreText", false, "\x01\t\x0b\x0c\x0e\x1a\x1c\x1f\r", 9, 8,
       "\x01\t\x0b\x0c\x0e\x1a\x1c\x1f\0"s, "\x01\t\x0b\x0c\x0e\x1a\x1c\x1f" + kEnd, true},
  };
  for (const GetsCase& c : cases) {
    quorvel::fake::Reset();
    SetLastWasCR(c.bStartCR);
    Feed(c.input);
    EXPECT_EQ(Gets(c.ui32Len), c.iResult) << c.name;
    EXPECT_EQ(std::string(buffer_.begin(), buffer_.end()), c.buffer) << c.name;
    EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), c.wire) << c.name;
    EXPECT_EQ(LastWasCR(), c.bEndCR) << c.name;
  }
}

TEST_F(LineInput, CrLfPairsAcrossCalls) {
  SetLastWasCR(false);
  Feed("one\r\ntwo\r\n\nthree\n");
  EXPECT_EQ(Gets(8), 3);
  EXPECT_STREQ(buffer_.data(), "one");
  EXPECT_EQ(Gets(8), 3);  // the LF of "one\r\n" is dropped at the start of this line
  EXPECT_STREQ(buffer_.data(), "two");
  EXPECT_EQ(Gets(8), 0);  // the LF of "two\r\n" is dropped, the next LF ends an empty line
  EXPECT_EQ(Gets(8), 5);
  EXPECT_STREQ(buffer_.data(), "three");
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "one\r\r\ntwo\r\r\n\r\r\nthree\r\r\n");
  EXPECT_FALSE(LastWasCR());
}

// The state survives lines ended by ESC and by CR until an LF arrives.
TEST_F(LineInput, LfDroppedAfterEscAndFurtherLines) {
  SetLastWasCR(false);
  Feed("a\rb\x1b\r\nc\r");
  EXPECT_EQ(Gets(4), 1);
  EXPECT_EQ(Gets(4), 1);
  EXPECT_STREQ(buffer_.data(), "b");
  EXPECT_EQ(Gets(4), 0);  // CR ends an empty line
  EXPECT_EQ(Gets(4), 1);  // its LF is dropped
  EXPECT_STREQ(buffer_.data(), "c");
  EXPECT_TRUE(LastWasCR());
}

TEST_F(LineInput, ReceiveErrorBitsAreIgnored) {
  SetLastWasCR(false);
  // 'A' with framing, parity, break and overrun flags; CR with a framing error ends the line.
  for (const uint32_t ui32Word : {0xF41u, 0x142u, 0x808u, 0x443u, 0x10Du}) {
    quorvel::fake::FeedInputWord(UART0_BASE, ui32Word);
  }
  EXPECT_EQ(Gets(8), 2);  // A, B, backspace, C, CR
  EXPECT_STREQ(buffer_.data(), "AC");
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "AB\b \bC\r\r\n");
  EXPECT_TRUE(LastWasCR());
}

TEST_F(LineInput, LengthZeroReadsAndWritesNothing) {
  Feed("a\r");
  char acGuard[2] = {'#', '#'};
  EXPECT_EQ(UARTgets(acGuard, 0), 0);
  EXPECT_EQ(acGuard[0], '#');
  EXPECT_TRUE(quorvel::fake::Calls().empty());
  EXPECT_EQ(UARTgetc(), 'a');  // the input is still there
}

TEST_F(LineInput, GetcReturnsRawBytesWithoutEchoOrState) {
  SetLastWasCR(true);
  const std::string kBytes = "\r\n\b\x1b\0\x7f\x80\xff"s;
  Feed(kBytes);
  for (const char cExpected : kBytes) {
    EXPECT_EQ(UARTgetc(), static_cast<unsigned char>(cExpected));
  }
  quorvel::fake::FeedInputWord(UART0_BASE, 0xF5Au);
  EXPECT_EQ(UARTgetc(), 0x5A);
  EXPECT_EQ(quorvel::fake::Wire(UART0_BASE), "");
  EXPECT_TRUE(LastWasCR());  // the LF that UARTgetc read did not clear it
}

TEST_F(LineInput, StateSurvivesPortChange) {
  SetLastWasCR(true);
  UARTStdioConfig(1, kBaud, kClock);
  quorvel::fake::FeedInput(UART1_BASE, "\nm\r");
  std::array<char, 4> acBuf{};
  EXPECT_EQ(UARTgets(acBuf.data(), acBuf.size()), 1);
  EXPECT_STREQ(acBuf.data(), "m");
  EXPECT_EQ(quorvel::fake::Wire(UART1_BASE), "m\r\r\n");
  UARTStdioConfig(0, kBaud, kClock);
}

}  // namespace
