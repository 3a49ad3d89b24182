// Harness of the application tests: runs the firmware's main on the recording driver fake for a
// bounded number of loop passes, with a scripted ADC whose batches complete during chosen calls,
// and hands back main's own calls (depth 0) split into bring-up and loop passes. While it runs it
// checks the hand-off invariant (flag 0 means sum 0) at every call main makes.
#ifndef QUORVEL_TESTS_APP_APP_HARNESS_H
#define QUORVEL_TESTS_APP_APP_HARNESS_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver_fake.h"

// The application module's symbols, as the start-up, the vector table and the tests see them.
extern "C" {
extern volatile unsigned char flag;
extern volatile int value;
extern volatile uint32_t sum;
extern uint32_t pui32ADC0Value[8];
void ADC0Sequence0Handler(void);
}
int QuorvelMain();  // the firmware's main, renamed in the host build

namespace quorvel::fake {
// Readable calls in GoogleTest messages.
void PrintTo(const Call& call, std::ostream* out);
}  // namespace quorvel::fake

namespace quorvel::app_test {

using fake::Call;

// Values of the platform, spelt out here rather than taken from the driver headers, so that the
// tests also check the macros main uses.
inline constexpr uint32_t kAdc0Base = 0x40038000;
inline constexpr uint32_t kPortABase = 0x40004000;
inline constexpr uint32_t kUart0Base = 0x4000C000;
inline constexpr uint32_t kPin4 = 0x10;
inline constexpr uint32_t kAdc0Seq0Vector = 30;
inline constexpr uint32_t kClockHz = 40000000;

// Completion points of a scripted batch besides plain call names ("GPIOPinWrite",
// "IntMasterDisable", "IntMasterEnable", "SysCtlDelay", "UARTCharPut", ...).
inline const std::string kTimePasses = "time passes";  // the first SysCtlDelay or UARTCharPut
inline const std::string kNever = "never";

// One conversion batch: the FIFO words it leaves and the call during which it completes. The
// batch is started by a trigger of main; its interrupt is raised right after the first call of
// that name (at any depth) that follows the trigger has been carried out.
struct Batch {
  std::vector<uint32_t> words;
  std::string completesAt = kTimePasses;
};

std::vector<uint32_t> Eight(uint32_t raw);

struct MainRun {
  std::vector<Call> mainCalls;            // every call of main, the stopping trigger last
  std::vector<Call> bringUp;              // main's calls before its first trigger
  std::vector<std::vector<Call>> passes;  // main's calls of each whole pass, trigger first
};

// Runs main from power-on (fake reset, module variables 0) until it triggers for the
// (passes + 1)-th time. Each trigger starts the next batch of the script; with the script used
// up, triggers start nothing. `observe` sees every call after the ADC model has.
MainRun RunMain(const std::vector<Batch>& batches, unsigned passes,
                const std::function<void(const Call&)>& observe = {});

// Puts the module variables back to their power-on values.
void ClearModuleState();

// Expected calls.
Call Printf(const std::string& format, std::vector<uint32_t> args = {});
Call Trigger();
Call PassWait();
std::vector<Call> NoReading();
std::vector<Call> HighReading(uint32_t millivolts);
std::vector<Call> LowReading(uint32_t millivolts);

}  // namespace quorvel::app_test

#endif
