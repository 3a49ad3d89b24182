// Processor interrupt mask and NVIC enables. Interrupts are named by vector number.
#ifndef QUORVEL_DRIVERLIB_INTERRUPT_H
#define QUORVEL_DRIVERLIB_INTERRUPT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Both return true when interrupts were disabled before the call.
bool IntMasterEnable(void);
bool IntMasterDisable(void);
void IntEnable(uint32_t ui32Interrupt);
void IntDisable(uint32_t ui32Interrupt);

#ifdef __cplusplus
}
#endif

#endif
