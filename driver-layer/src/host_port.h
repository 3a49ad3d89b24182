// The seam of the host build of the driver layer: what a test harness provides in place of the
// device. Register accesses go to a register model, and the few operations that are pure
// instructions on the target (the delay loop, the interrupt mask) become calls that it records.
// Only the host build (QUORVEL_DRIVER_HOST) refers to these; the target build never does.
#ifndef QUORVEL_DRIVER_HOST_PORT_H
#define QUORVEL_DRIVER_HOST_PORT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One 32-bit register read or write at a device address.
uint32_t HostMmioRead32(uint32_t ui32Address);
void HostMmioWrite32(uint32_t ui32Address, uint32_t ui32Value);
// SysCtlDelay(ui32Count): the target spins 3 * ui32Count cycles.
void HostCpuDelay(uint32_t ui32Count);
// Sets the processor's interrupt mask (true = interrupts disabled, as PRIMASK = 1) and returns
// the mask as it was before.
bool HostCpuSetInterruptMask(bool bMasked);

#ifdef __cplusplus
}
#endif

#endif
