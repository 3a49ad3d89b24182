// libFuzzer target: UARTgets (and UARTgetc between lines) over arbitrary received words and
// buffer lengths, against the line-input model. Input: byte 0 is ui32Len; byte 1 bit 0 makes
// each word two bytes (data, then bits 8-15, where receive-error flags live); bit i of byte 2
// (cycled) makes read i a UARTgetc; the rest is the received stream. Each buffer is a heap block
// of exactly ui32Len bytes, so a write beyond it is caught by AddressSanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_model.h"
#include "driver_fake.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

namespace {

constexpr char kFill = '\x5a';

[[noreturn]] void Fail(const char* what, size_t call) {
  std::fprintf(stderr, "fuzz_gets: read %zu: %s\n", call, what);
  std::abort();
}

void Check(bool ok, const char* what, size_t call) {
  if (!ok) {
    Fail(what, call);
  }
}

// Drives the private line-end state to clear: a CR line sets it, an LF (dropped) clears it and
// an ESC ends that second line.
void ClearLastWasCR() {
  quorvel::fake::FeedInput(UART0_BASE, "\r\n\x1b");
  char buffer[2];
  UARTgets(buffer, sizeof(buffer));
  UARTgets(buffer, sizeof(buffer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const uint32_t length = data[0];
  const bool wide = (data[1] & 1u) != 0;
  const uint8_t getc_mask = data[2];
  std::vector<uint32_t> input;
  for (size_t i = 3; i < size; i += wide ? 2 : 1) {
    uint32_t word = data[i];
    if (wide && i + 1 < size) {
      word |= static_cast<uint32_t>(data[i + 1]) << 8;
    }
    input.push_back(word);
  }

  quorvel::fake::Reset();
  UARTStdioConfig(0, 115200, 16000000);
  ClearLastWasCR();
  quorvel::fake::Reset();
  for (const uint32_t word : input) {
    quorvel::fake::FeedInputWord(UART0_BASE, word);
  }

  if (length == 0) {
    char guard = kFill;
    Check(UARTgets(&guard, 0) == 0, "length 0 must return 0", 0);
    Check(guard == kFill, "length 0 wrote into the buffer", 0);
    Check(quorvel::fake::Calls().empty(), "length 0 used the UART", 0);
    return 0;
  }

  quorvel::model::LineModel model;
  size_t from = 0;
  size_t reads = 0;
  for (size_t call = 0; from < input.size(); ++call) {
    quorvel::fake::ClearWire(UART0_BASE);
    if ((getc_mask >> (call % 8)) & 1u) {
      const unsigned char byte = UARTgetc();
      Check(byte == (input[from] & 0xFFu), "UARTgetc returned another byte", call);
      Check(quorvel::fake::Wire(UART0_BASE).empty(), "UARTgetc echoed", call);
      ++from;
      ++reads;
      continue;
    }

    const auto buffer = std::make_unique<char[]>(length);
    std::memset(buffer.get(), kFill, length);
    const quorvel::model::LineModel::Line expected =
        model.Gets(std::vector<char>(length, kFill), input, from);
    bool complete = true;
    int result = 0;
    try {
      result = UARTgets(buffer.get(), length);
    } catch (const quorvel::fake::StopRun&) {
      complete = false;
    }
    Check(complete == expected.complete, "line end seen differently from the model", call);
    Check(quorvel::fake::Wire(UART0_BASE) == expected.wire, "echo differs from the model", call);
    Check(std::memcmp(buffer.get(), expected.buffer.data(), length) == 0,
          "buffer differs from the model", call);
    reads += expected.consumed;
    from += expected.consumed;
    if (!complete) {
      ++reads;  // the read that found no input left
      break;
    }
    Check(result == expected.result, "result differs from the model", call);
    Check(result >= 0 && static_cast<uint32_t>(result) <= length - 1, "result beyond ui32Len - 1",
          call);
    Check(buffer[static_cast<size_t>(result)] == '\0', "line not NUL-terminated at the result",
          call);
  }
  Check(quorvel::fake::CallsNamed("UARTCharGet").size() == reads,
        "UARTCharGet count differs from the words the model took", 0);
  return 0;
}
