// The one place where a device address becomes a memory access. Every register access of the
// driver layer goes through MmioRead32/MmioWrite32/MmioModify: on the target they are volatile
// 32-bit loads and stores; in the host build (QUORVEL_DRIVER_HOST) they call the register model
// of host_port.h. MmioModify never writes 1 into the write-1-to-clear fields it is given.
#ifndef QUORVEL_DRIVER_MMIO_H
#define QUORVEL_DRIVER_MMIO_H

#include <stdint.h>

#if defined(QUORVEL_DRIVER_HOST)
#include "host_port.h"
#endif

inline uint32_t MmioRead32(uint32_t ui32Address) {
#if defined(QUORVEL_DRIVER_HOST)
  return HostMmioRead32(ui32Address);
#else
  return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(ui32Address));
#endif
}

inline void MmioWrite32(uint32_t ui32Address, uint32_t ui32Value) {
#if defined(QUORVEL_DRIVER_HOST)
  HostMmioWrite32(ui32Address, ui32Value);
#else
  *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(ui32Address)) = ui32Value;
#endif
}

// Read-modify-write: clears ui32Clear, sets ui32Set, and writes 0 into the register's
// write-1-to-clear fields ui32W1c whatever they read, so that a modify never clears a status
// by accident. Clearing such a status is an explicit MmioWrite32 of its own.
__attribute__((always_inline)) inline void MmioModify(uint32_t ui32Address, uint32_t ui32W1c,
                                                      uint32_t ui32Clear, uint32_t ui32Set) {
  MmioWrite32(ui32Address,
              ((MmioRead32(ui32Address) & ~(ui32Clear | ui32W1c)) | ui32Set) & ~ui32W1c);
}

#endif
