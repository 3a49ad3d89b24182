// Application module: the measurement state shared with the ADC0 sequencer-0 handler, the handler,
// the bring-up (clock, PA4, console, ADC0 on AIN3/PE0) and the endless control loop.
// Hand-off invariants: flag == 0 implies sum == 0; the handler sets flag only after its last add;
// the loop reads sum only when flag is 1 and resets both with interrupts masked, so the handler
// finds either the state before the reset or the state after it, never half of each.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/adc.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "inc/hw_ints.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

// flag, value and sum are volatile: the handler changes flag and sum behind the loop's back, so
// each read in the loop must go to memory (flag once per pass, sum once per reading) and each
// store must reach it in program order (the handler adds before it sets flag). value is shared
// with no handler, but keeping it volatile makes every reading land in RAM where a debugger or
// the emulator can watch it. pui32ADC0Value is touched by the handler alone, through the driver's
// plain pointer, so it needs nothing. C linkage keeps the symbol names that the link description
// and the vector table use.
extern "C" {
volatile unsigned char flag = 0;
volatile int value = 0;
volatile uint32_t sum = 0;
uint32_t pui32ADC0Value[8];

void ADC0Sequence0Handler(void);
void ConfigureUART(void);
}

namespace {

constexpr uint32_t kSequencer = 0;
constexpr uint16_t kBatchSize = 8;  // steps of sequencer 0, one FIFO word each
constexpr uint32_t kFullScaleMillivolts = 3300;
constexpr uint32_t kCodeBits = 12;     // 4096 codes span the full scale
constexpr uint32_t kAverageShift = 3;  // sum of kBatchSize values >> 3 is their mean
constexpr int kThresholdMillivolts = 2600;
constexpr uint32_t kHoldDivisor = 5;        // SysCtlClockGet() / 5 delay counts: 0.6 s at any clock
constexpr uint32_t kPassWaitCounts = 1000;  // 75 us at 40 MHz
constexpr uint32_t kConsoleBaud = 115200;

// Empties the hand-off after a reading. One step as seen from the handler: a batch that
// completes while the mask is set stays pending and is added after both stores, so it becomes the
// next reading in full. CPSID takes effect at the next instruction; an NVIC disable would need
// barriers to be as prompt. The mask is lifted unconditionally: interrupts are always enabled
// here. Kept out of line so that main holds no address of the hand-off across its calls: main's
// frame lies under the console's, on the deepest path of the stack.
__attribute__((noinline)) void ResetHandOff(void) {
  (void)IntMasterDisable();
  flag = 0;
  sum = 0;
  (void)IntMasterEnable();
}

// The end of the handler: each sample is truncated to whole millivolts before it is added, and
// flag is raised after the last add. Out of line and reached by the handler's tail call, so the
// registers its loop needs are saved only once the handler's own frame has gone; inlined, they
// would sit under the driver calls' frames in the handler's stack.
__attribute__((noinline)) void AddBatch(void) {
  // Indexed by sequence step, with the 16-bit counter the handler has always used.
  for (uint16_t i = 0; i < kBatchSize; i++) {  // NOLINT(modernize-loop-convert)
    sum = sum + ((pui32ADC0Value[i] * kFullScaleMillivolts) >> kCodeBits);
  }
  flag = 1;
}

}  // namespace

// Runs when sequencer 0 has put its eight results in the FIFO: acknowledges, drains the FIFO and
// hands the batch on. Entries that a short FIFO did not refresh keep the previous batch's results
// and are added again.
void ADC0Sequence0Handler(void) {
  ADCIntClear(ADC0_BASE, kSequencer);
  (void)ADCSequenceDataGet(ADC0_BASE, kSequencer, pui32ADC0Value);
  AddBatch();
}

// UART0 on PA0 (receive) and PA1 (transmit), handed to the console at 115200 bit/s, 8-N-1.
void ConfigureUART(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  UARTStdioConfig(0, kConsoleBaud, SysCtlClockGet());
}

int main(void) {
  // 200 MHz PLL from the 16 MHz crystal, divided by 5: 40 MHz.
  SysCtlClockSet(SYSCTL_SYSDIV_5 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);

  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_4);
  GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_4, 0);

  // No source is enabled yet: the ADC interrupt comes last, below.
  (void)IntMasterEnable();

  ConfigureUART();
  SysCtlPeripheralEnable(SYSCTL_PERIPH_ADC0);

  UARTprintf("ADC ->\n");
  UARTprintf("  Input Pin: AIN3/PE0\n\n");

  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  GPIOPinTypeADC(GPIO_PORTE_BASE, GPIO_PIN_0);

  // Eight samples of AIN3 per processor trigger; the last step raises the interrupt and ends
  // the sequence.
  ADCSequenceConfigure(ADC0_BASE, kSequencer, ADC_TRIGGER_PROCESSOR, 0);
  for (uint32_t ui32Step = 0; ui32Step < kBatchSize - 1u; ui32Step++) {
    ADCSequenceStepConfigure(ADC0_BASE, kSequencer, ui32Step, ADC_CTL_CH3);
  }
  ADCSequenceStepConfigure(ADC0_BASE, kSequencer, kBatchSize - 1u,
                           ADC_CTL_CH3 | ADC_CTL_IE | ADC_CTL_END);
  ADCIntEnable(ADC0_BASE, kSequencer);
  IntEnable(INT_ADC0SS0);
  ADCSequenceEnable(ADC0_BASE, kSequencer);
  ADCIntClear(ADC0_BASE, kSequencer);

  while (true) {
    // The batch started here completes well after the test of flag just below, so a reading
    // always holds exactly one earlier batch.
    ADCProcessorTrigger(ADC0_BASE, kSequencer);

    if (flag == 1) {
      value = static_cast<int>(sum >> kAverageShift);
      UARTprintf("%d\n", value);

      if (value > kThresholdMillivolts) {
        GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_4, GPIO_PIN_4);
      } else {
        GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_4, 0);
        SysCtlDelay(SysCtlClockGet() / kHoldDivisor);
      }

      ResetHandOff();
    }

    SysCtlDelay(kPassWaitCounts);
  }
}
