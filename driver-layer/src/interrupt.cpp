// Interrupt enables by vector number: device interrupts (vector 16 and up) in the NVIC's set and
// clear-enable registers, the configurable faults (vectors 4-6) in SHCSR, SysTick (15) in its
// control register. ISERn/ICERn act on the bits written as 1, so they are written, never
// read-modify-written (a modify of ICER would disable every enabled interrupt). Other vector
// numbers have no enable and are ignored.
#include "driverlib/interrupt.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Sets or clears the enable of one vector; ui32Bank is NVIC_EN0 or NVIC_DIS0.
void SetEnable(uint32_t ui32Interrupt, uint32_t ui32Bank, bool bEnable) {
  if (ui32Interrupt >= NVIC_FIRST_IRQ_VECTOR) {
    if (ui32Interrupt < NUM_INTERRUPTS) {
      const uint32_t ui32Irq = ui32Interrupt - NVIC_FIRST_IRQ_VECTOR;
      MmioWrite32(ui32Bank + 4u * (ui32Irq / 32u), 1u << (ui32Irq % 32u));
    }
  } else if (ui32Interrupt >= FAULT_MPU && ui32Interrupt <= FAULT_USAGE) {
    const uint32_t ui32Bit = 1u << (ui32Interrupt + NVIC_SYS_HND_CTRL_ENA_S);
    MmioModify(NVIC_SYS_HND_CTRL, NVIC_SYS_HND_CTRL_W1C_M, ui32Bit, bEnable ? ui32Bit : 0u);
  } else if (ui32Interrupt == FAULT_SYSTICK) {
    MmioModify(NVIC_ST_CTRL, NVIC_ST_CTRL_W1C_M, NVIC_ST_CTRL_INTEN,
               bEnable ? NVIC_ST_CTRL_INTEN : 0u);
  }
}

}  // namespace

void IntEnable(uint32_t ui32Interrupt) { SetEnable(ui32Interrupt, NVIC_EN0, true); }

void IntDisable(uint32_t ui32Interrupt) { SetEnable(ui32Interrupt, NVIC_DIS0, false); }
