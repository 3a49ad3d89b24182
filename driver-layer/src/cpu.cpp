// The driver calls that are single processor instructions rather than register accesses: the
// three-cycle delay loop and the global interrupt mask (PRIMASK). On the target they are naked
// assembly, so their cycle counts do not depend on the compiler; the host build hands them to
// the harness through host_port.h.
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"

#if defined(QUORVEL_DRIVER_HOST)

#include "host_port.h"

void SysCtlDelay(uint32_t ui32Count) { HostCpuDelay(ui32Count); }

bool IntMasterEnable(void) { return HostCpuSetInterruptMask(false); }

bool IntMasterDisable(void) { return HostCpuSetInterruptMask(true); }

#else

// Three cycles a round: subs (1) and the taken bne (2, pipeline refill). A count of 0 returns
// at once instead of wrapping round to 2^32 rounds.
__attribute__((naked)) void SysCtlDelay(uint32_t) {
  __asm volatile(
      "   cbz r0, 2f\n"
      "1: subs r0, #1\n"
      "   bne 1b\n"
      "2: bx lr\n");
}

// PRIMASK is 1 while interrupts are masked, so it is also the "were disabled" result.
__attribute__((naked)) bool IntMasterEnable(void) {
  __asm volatile(
      "mrs r0, primask\n"
      "cpsie i\n"
      "bx lr\n");
}

__attribute__((naked)) bool IntMasterDisable(void) {
  __asm volatile(
      "mrs r0, primask\n"
      "cpsid i\n"
      "bx lr\n");
}

#endif
