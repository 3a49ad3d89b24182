// Link seam between main and the console library (the test program is linked with --wrap for
// UARTStdioConfig and UARTprintf): each call main makes is logged in the fake's call log, with
// the calls the library makes for it one level deeper, and then handed to the real library.
// A reading's printed argument is checked against `value` as main has just stored it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "app_harness.h"
#include "utils/uartstdio.h"

extern "C" {

void __real_UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

void __wrap_UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  quorvel::fake::NestedCall call("UARTStdioConfig", {ui32PortNum, ui32Baud, ui32SrcClock});
  __real_UARTStdioConfig(ui32PortNum, ui32Baud, ui32SrcClock);
}

void __wrap_UARTprintf(const char* pcString, ...) {
  // The arguments of the conversions, as logged words. The application prints with %d only; any
  // other conversion is a test failure.
  std::vector<uint32_t> args;
  va_list vaArgs;
  va_start(vaArgs, pcString);
  for (const char* pc = pcString; *pc != '\0'; ++pc) {
    if (*pc != '%') {
      continue;
    }
    ++pc;
    if (*pc == 'd') {
      args.push_back(static_cast<uint32_t>(va_arg(vaArgs, int)));
    } else if (*pc != '%') {
      ADD_FAILURE() << "unexpected conversion in the format \"" << pcString << "\"";
      break;
    }
  }
  va_end(vaArgs);
  if (std::string(pcString) == "%d\n" && args.size() == 1) {
    EXPECT_EQ(static_cast<int>(args[0]), value) << "the reading printed is not the one stored";
  }

  quorvel::fake::NestedCall call(quorvel::app_test::Printf(pcString).name, args);
  va_start(vaArgs, pcString);
  UARTvprintf(pcString, vaArgs);
  va_end(vaArgs);
}

}  // extern "C"
