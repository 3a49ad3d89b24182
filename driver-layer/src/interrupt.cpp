// Interrupt enables by vector number: device interrupts (vector 16 and up) in the NVIC's set and
// clear-enable registers. ISERn/ICERn act on the bits written as 1, so they are written, never
// read-modify-written (a modify of ICER would disable every enabled interrupt). Vector numbers
// below 16 (the core's own exceptions) and above the last device interrupt have no NVIC enable
// and are ignored.
#include "driverlib/interrupt.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Writes the bit of one device interrupt into the bank NVIC_EN0 (set-enable) or NVIC_DIS0
// (clear-enable). Inlined into each caller, so that an image which never disables an interrupt
// carries only the enabling copy.
__attribute__((always_inline)) inline void WriteEnableBit(uint32_t ui32Interrupt,
                                                          uint32_t ui32Bank) {
  const uint32_t ui32Irq = ui32Interrupt - NVIC_FIRST_IRQ_VECTOR;
  if (ui32Irq < NUM_INTERRUPTS - NVIC_FIRST_IRQ_VECTOR) {
    MmioWrite32(ui32Bank + 4u * (ui32Irq / 32u), 1u << (ui32Irq % 32u));
  }
}

}  // namespace

void IntEnable(uint32_t ui32Interrupt) { WriteEnableBit(ui32Interrupt, NVIC_EN0); }

void IntDisable(uint32_t ui32Interrupt) { WriteEnableBit(ui32Interrupt, NVIC_DIS0); }
