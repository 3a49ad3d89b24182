// Recording fake of the driver layer: every function of the driver headers, on the host.
// State lives in one object that Reset() rebuilds, so tests cannot leak into each other.
#include "driver_fake.h"

#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "driverlib/adc.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"

namespace quorvel::fake {
namespace {

constexpr uint32_t kResetClockHz = 16000000;

struct State {
  std::vector<Call> calls;
  CallHook hook;
  // Holds only the exceptions, so after a Reset() every peripheral counts as present until
  // SetPresent(id, false) adds it here.
  std::set<uint32_t> absent;
  std::set<uint32_t> enabled;
  uint32_t clock_hz = kResetClockHz;
  std::map<uint32_t, std::string> wire;
  std::map<uint32_t, std::deque<uint32_t>> input;
  std::map<uint32_t, UartSetup> uarts;
  std::map<std::pair<uint32_t, uint32_t>, std::deque<uint32_t>> fifos;
  std::map<uint32_t, void (*)()> handlers;
  std::set<uint32_t> irq_enabled;
  // A set, so raising a vector again before it is delivered still gives one handler run. An entry
  // stays until the vector is enabled and the master switch is on.
  std::set<uint32_t> pending;
  bool master_enabled = false;
  std::map<uint32_t, uint8_t> pin_levels;
  // Number of NestedCall scopes now open. Record() stamps it on each call, which tells calls made
  // inside a handler from top-level ones.
  unsigned depth = 0;
};

// Built on first use. Reset() assigns into this same object, so a State& held across a Reset()
// stays valid, while references to its elements do not.
State& S() {
  static State state;
  return state;
}

void Record(const char* name, std::vector<uint32_t> args);

// Runs every pending interrupt that may run now, lowest vector first.
void DeliverPending() {
  State& s = S();
  // Checked again on every pass because a handler can call IntMasterDisable(), which leaves the
  // remaining vectors pending.
  while (s.master_enabled) {
    bool ran = false;
    // Each pass starts again from the lowest vector, since a handler may have changed the sets.
    // With 5 and 9 pending and only 9 enabled, the first pass skips 5 and runs 9, and the second
    // finds nothing and returns with 5 still pending.
    for (uint32_t vector : s.pending) {
      if (s.irq_enabled.count(vector) != 0) {
        // Erased before the handler runs, so a handler that raises its own vector again is not
        // lost. The loop variable is a copy and stays usable, and the break below keeps the loop
        // from advancing an erased iterator.
        s.pending.erase(vector);
        auto handler = s.handlers.find(vector);
        // Records the entry at the current depth and keeps the scope open during the handler, so
        // the handler's driver calls appear one level deeper. A vector without a handler is still
        // recorded and used up.
        NestedCall entry("Interrupt", {vector});
        if (handler != s.handlers.end()) {
          handler->second();
        }
        ran = true;
        break;
      }
    }
    if (!ran) {
      return;
    }
  }
}

void Record(const char* name, std::vector<uint32_t> args) {
  State& s = S();
  // Stored before the hook runs, so a hook that reads Calls() already finds this call as the last
  // entry.
  s.calls.push_back(Call{name, std::move(args), s.depth});
  if (s.hook) {
    // Copy: the hook may record calls of its own (an interrupt handler calling the driver).
    Call call = s.calls.back();
    s.hook(call);
  }
}

}  // namespace

std::string ToString(const Call& call) {
  std::ostringstream out;
  out << call.name << "(";
  for (size_t i = 0; i < call.args.size(); ++i) {
    // std::hex stays set on the stream, so all arguments print in hexadecimal: {16, 65} gives
    // "(0x10, 0x41)".
    out << (i == 0 ? "" : ", ") << "0x" << std::hex << call.args[i];
  }
  out << ")";
  return out.str();
}

// Also drops the hook, the handlers and any queued input or FIFO words, so these must be set up
// after the reset, not before it.
void Reset() { S() = State{}; }
const std::vector<Call>& Calls() { return S().calls; }

std::vector<Call> CallsNamed(const std::string& name) {
  std::vector<Call> named;
  for (const Call& call : S().calls) {
    if (call.name == name) {
      named.push_back(call);
    }
  }
  return named;
}

void SetCallHook(CallHook hook) { S().hook = std::move(hook); }

NestedCall::NestedCall(const std::string& name, std::vector<uint32_t> args) {
  Record(name.c_str(), std::move(args));
  // Raised after recording, so the entry itself carries the outer depth and only the calls within
  // the scope carry the deeper one.
  ++S().depth;
}
// Reset() may have rebuilt the state while the scope was open (a test that ends by StopRun).
NestedCall::~NestedCall() {
  // depth is unsigned, so decrementing it from 0 would wrap to a huge value.
  if (S().depth > 0) {
    --S().depth;
  }
}

void SetPresent(uint32_t ui32Peripheral, bool present) {
  if (present) {
    S().absent.erase(ui32Peripheral);
  } else {
    S().absent.insert(ui32Peripheral);
  }
}
bool IsEnabled(uint32_t ui32Peripheral) { return S().enabled.count(ui32Peripheral) != 0; }
uint32_t ClockHz() { return S().clock_hz; }

std::string Wire(uint32_t base) { return S().wire[base]; }
void ClearWire(uint32_t base) { S().wire[base].clear(); }
void FeedInput(uint32_t base, const std::string& bytes) {
  for (char byte : bytes) {
    // Through uint8_t first: where char is signed, byte 0xFF would otherwise be queued as
    // 0xFFFFFFFF and look like a word with high bits set.
    S().input[base].push_back(static_cast<uint8_t>(byte));
  }
}
void FeedInputWord(uint32_t base, uint32_t word) { S().input[base].push_back(word); }
UartSetup UartState(uint32_t base) { return S().uarts[base]; }

void QueueFifo(uint32_t base, uint32_t sequencer, const std::vector<uint32_t>& words) {
  auto& fifo = S().fifos[{base, sequencer}];
  fifo.insert(fifo.end(), words.begin(), words.end());
}
size_t FifoDepth(uint32_t base, uint32_t sequencer) { return S().fifos[{base, sequencer}].size(); }

void SetHandler(uint32_t vector, void (*handler)()) { S().handlers[vector] = handler; }
void RaiseInterrupt(uint32_t vector) {
  S().pending.insert(vector);
  // Runs the handler before returning if the vector can be delivered. This also holds inside
  // another handler, so deliveries nest without regard to priority. Otherwise the vector waits for
  // IntEnable() or IntMasterEnable().
  DeliverPending();
}
bool MasterEnabled() { return S().master_enabled; }
bool InterruptEnabled(uint32_t vector) { return S().irq_enabled.count(vector) != 0; }
bool InterruptPending(uint32_t vector) { return S().pending.count(vector) != 0; }

bool PinHigh(uint32_t port, uint8_t pin) { return (S().pin_levels[port] & pin) != 0; }

}  // namespace quorvel::fake

using quorvel::fake::Record;
using quorvel::fake::S;

extern "C" {

// The clock that a configuration word selects: PLL (200 MHz after its fixed divide by 2) or the
// 16 MHz oscillator, divided by SYSDIV + 1 when USESYSDIV is set.
void SysCtlClockSet(uint32_t ui32Config) {
  Record("SysCtlClockSet", {ui32Config});
  const bool use_pll = (ui32Config & SYSCTL_USE_OSC) == 0;
  const bool use_sysdiv = (ui32Config & 0x00400000u) != 0;
  // A field value of 4 divides by 5, so the PLL gives 200 MHz / 5 = 40 MHz. The division below
  // truncates: dividing by 3 gives 66666666 Hz.
  const uint32_t sysdiv = ((ui32Config >> 23) & 0xFu) + 1;
  uint32_t hz = use_pll ? 200000000u : 16000000u;
  if (use_sysdiv) {
    hz /= sysdiv;
  }
  S().clock_hz = hz;
}
uint32_t SysCtlClockGet(void) {
  Record("SysCtlClockGet", {});
  return S().clock_hz;
}
void SysCtlDelay(uint32_t ui32Count) { Record("SysCtlDelay", {ui32Count}); }
void SysCtlPeripheralEnable(uint32_t ui32Peripheral) {
  Record("SysCtlPeripheralEnable", {ui32Peripheral});
  S().enabled.insert(ui32Peripheral);
}
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral) {
  Record("SysCtlPeripheralPresent", {ui32Peripheral});
  return S().absent.count(ui32Peripheral) == 0;
}

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins) {
  Record("GPIOPinTypeGPIOOutput", {ui32Port, ui8Pins});
}
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val) {
  Record("GPIOPinWrite", {ui32Port, ui8Pins, ui8Val});
  uint8_t& level = S().pin_levels[ui32Port];
  // Changes only the pins in the mask: level 0b0110, pins 0b0011 and value 0b0001 give 0b0101.
  level = static_cast<uint8_t>((level & ~ui8Pins) | (ui8Val & ui8Pins));
}
int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins) {
  Record("GPIOPinRead", {ui32Port, ui8Pins});
  // The bits keep their positions, so a high pin 0x08 reads as 8, not 1.
  return S().pin_levels[ui32Port] & ui8Pins;
}
void GPIOPinTypeADC(uint32_t ui32Port, uint8_t ui8Pins) {
  Record("GPIOPinTypeADC", {ui32Port, ui8Pins});
}
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins) {
  Record("GPIOPinTypeUART", {ui32Port, ui8Pins});
}
void GPIOPinConfigure(uint32_t ui32PinConfig) { Record("GPIOPinConfigure", {ui32PinConfig}); }

bool IntMasterEnable(void) {
  // Taken before the switch changes, because the result reports the earlier state, which callers
  // can use to restore it.
  const bool was_disabled = !S().master_enabled;
  S().master_enabled = true;
  Record("IntMasterEnable", {});
  quorvel::fake::DeliverPending();
  return was_disabled;
}
bool IntMasterDisable(void) {
  const bool was_disabled = !S().master_enabled;
  S().master_enabled = false;
  Record("IntMasterDisable", {});
  return was_disabled;
}
void IntEnable(uint32_t ui32Interrupt) {
  // Updated before Record(), so a hook on this call already sees the vector enabled. Delivery
  // comes last, so the log shows IntEnable ahead of the interrupt it lets through.
  S().irq_enabled.insert(ui32Interrupt);
  Record("IntEnable", {ui32Interrupt});
  quorvel::fake::DeliverPending();
}
void IntDisable(uint32_t ui32Interrupt) {
  S().irq_enabled.erase(ui32Interrupt);
  Record("IntDisable", {ui32Interrupt});
}

void ADCSequenceConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Trigger,
                          uint32_t ui32Priority) {
  Record("ADCSequenceConfigure", {ui32Base, ui32SequenceNum, ui32Trigger, ui32Priority});
}
void ADCSequenceStepConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Step,
                              uint32_t ui32Config) {
  Record("ADCSequenceStepConfigure", {ui32Base, ui32SequenceNum, ui32Step, ui32Config});
}
void ADCSequenceEnable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  Record("ADCSequenceEnable", {ui32Base, ui32SequenceNum});
}
void ADCIntEnable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  Record("ADCIntEnable", {ui32Base, ui32SequenceNum});
}
void ADCIntDisable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  Record("ADCIntDisable", {ui32Base, ui32SequenceNum});
}
void ADCIntClear(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  Record("ADCIntClear", {ui32Base, ui32SequenceNum});
}
void ADCProcessorTrigger(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  // Produces no samples by itself. The data comes from QueueFifo(), which a call hook can use on
  // this call to imitate a finished conversion.
  Record("ADCProcessorTrigger", {ui32Base, ui32SequenceNum});
}
int32_t ADCSequenceDataGet(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t* pui32Buffer) {
  Record("ADCSequenceDataGet", {ui32Base, ui32SequenceNum});
  auto& fifo = S().fifos[{ui32Base, ui32SequenceNum}];
  // Sequencer 0 holds 8 samples, 1 and 2 hold 4, and 3 holds 1. This caps one read, not the queue:
  // three words queued for sequencer 3 take three reads. The caller's buffer needs room for the
  // full depth.
  const size_t depth = ui32SequenceNum == 0 ? 8 : (ui32SequenceNum == 3 ? 1 : 4);
  int32_t count = 0;
  while (!fifo.empty() && static_cast<size_t>(count) < depth) {
    pui32Buffer[count++] = fifo.front();
    fifo.pop_front();
  }
  return count;
}

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                         uint32_t ui32Config) {
  Record("UARTConfigSetExpClk", {ui32Base, ui32UARTClk, ui32Baud, ui32Config});
  S().uarts[ui32Base] = quorvel::fake::UartSetup{ui32UARTClk, ui32Baud, ui32Config, true};
}
void UARTEnable(uint32_t ui32Base) {
  Record("UARTEnable", {ui32Base});
  S().uarts[ui32Base].enabled = true;
}
void UARTDisable(uint32_t ui32Base) {
  Record("UARTDisable", {ui32Base});
  S().uarts[ui32Base].enabled = false;
}
void UARTCharPut(uint32_t ui32Base, unsigned char ucData) {
  Record("UARTCharPut", {ui32Base, ucData});
  S().wire[ui32Base].push_back(static_cast<char>(ucData));
}
int32_t UARTCharGet(uint32_t ui32Base) {
  // Recorded before the queue is checked, so a read that finds no input still counts as a call,
  // and a hook can feed input just in time.
  Record("UARTCharGet", {ui32Base});
  auto& input = S().input[ui32Base];
  if (input.empty()) {
    // With no more input to come, waiting would never end, so the exception unwinds out of the
    // code under test to the caller that expects StopRun.
    throw quorvel::fake::StopRun{"UARTCharGet: no input left"};
  }
  const uint32_t word = input.front();
  input.pop_front();
  // The whole word is returned, so bits above the data byte, where receive-error flags sit, reach
  // the caller unmasked.
  return static_cast<int32_t>(word);
}

}  // extern "C"
