// Recording fake of the driver layer for host tests: a host build of the same driver headers
// whose functions log every call with its arguments, keep just enough device state for the
// firmware's code to run (UART wire and input, ADC result FIFOs, interrupt enables, pin levels)
// and let a test script interrupts and stop a run that would otherwise never end.
// Every logged call carries its nesting depth: 0 for calls of the code under test, one more for
// calls made inside an interrupt handler or inside a NestedCall scope.
#ifndef QUORVEL_HOST_FAKES_DRIVER_FAKE_H
#define QUORVEL_HOST_FAKES_DRIVER_FAKE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::fake {

struct Call {
  std::string name;
  std::vector<uint32_t> args;
  // How many handlers or NestedCall scopes were running when the call was made. Not compared.
  unsigned depth = 0;
  bool operator==(const Call& other) const { return name == other.name && args == other.args; }
};

std::string ToString(const Call& call);

// Thrown by the fake (or by a test's hook) to leave code that never returns, such as main's loop
// or a UARTCharGet with no input left.
struct StopRun {
  std::string why;
};

// Back to power-on: empty log, no hook, default device (every peripheral present, 16 MHz clock,
// empty FIFOs, interrupts masked).
void Reset();

const std::vector<Call>& Calls();
// The calls named `name`, in order.
std::vector<Call> CallsNamed(const std::string& name);

// Runs after each call has been recorded and carried out.
using CallHook = std::function<void(const Call&)>;
void SetCallHook(CallHook hook);

// Logs a call to a routine outside the driver layer (a console entry point seen through a link
// seam, say) in order with the driver calls, and runs the hook for it like for any call. Until the
// scope ends, the calls made are logged one level deeper, so a test can tell the routine's own
// driver calls from those of its caller. The fake opens one, named "Interrupt" with the vector
// as its argument, around every interrupt handler it runs.
class NestedCall {
 public:
  NestedCall(const std::string& name, std::vector<uint32_t> args);
  ~NestedCall();
  NestedCall(const NestedCall&) = delete;
  NestedCall& operator=(const NestedCall&) = delete;
};

// System control.
void SetPresent(uint32_t ui32Peripheral, bool present);
bool IsEnabled(uint32_t ui32Peripheral);
uint32_t ClockHz();  // what SysCtlClockGet answers

// UART: bytes put on the transmit line of the UART at `base`, and bytes that UARTCharGet takes
// (as 32-bit data-register words, so receive-error bits can be set above bit 7). When the input
// runs out, UARTCharGet throws StopRun.
std::string Wire(uint32_t base);
void ClearWire(uint32_t base);
void FeedInput(uint32_t base, const std::string& bytes);
void FeedInputWord(uint32_t base, uint32_t word);
struct UartSetup {
  uint32_t clock = 0;
  uint32_t baud = 0;
  uint32_t config = 0;
  bool enabled = false;
};
UartSetup UartState(uint32_t base);

// ADC: words that ADCSequenceDataGet will return for (base, sequencer), oldest first.
void QueueFifo(uint32_t base, uint32_t sequencer, const std::vector<uint32_t>& words);
size_t FifoDepth(uint32_t base, uint32_t sequencer);

// Interrupts, by vector number. A raised interrupt runs its handler at once when the processor
// mask is clear and the vector is enabled; otherwise it stays pending and runs as soon as both
// hold (on IntMasterEnable or IntEnable), as on the core.
void SetHandler(uint32_t vector, void (*handler)());
void RaiseInterrupt(uint32_t vector);
bool MasterEnabled();
bool InterruptEnabled(uint32_t vector);
bool InterruptPending(uint32_t vector);

// GPIO output level of one pin (true = high), as the last GPIOPinWrite left it.
bool PinHigh(uint32_t port, uint8_t pin);

}  // namespace quorvel::fake

#endif
