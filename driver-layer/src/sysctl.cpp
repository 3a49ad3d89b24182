// System control: the clock tree (RCC with RCC2 never overriding it), and peripheral clocks.
// SysCtlClockGet always derives the frequency from what RCC/RCC2 hold, so it stays truthful
// whatever SysCtlClockSet achieved. Peripheral identifiers that are not of the form 0xf000RRBB
// are ignored, so a bad one can never turn into a write elsewhere in system control.
#include "driverlib/sysctl.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Crystal frequencies for the RCC.XTAL codes SYSCTL_RCC_XTAL_FIRST..SYSCTL_RCC_XTAL_LAST.
const uint32_t g_pui32XtalHz[SYSCTL_RCC_XTAL_LAST - SYSCTL_RCC_XTAL_FIRST + 1u] = {
    4000000u,  4096000u,  4915200u,  5000000u,  5120000u,  6000000u,  6144000u,
    7372800u,  8000000u,  8192000u,  10000000u, 12000000u, 12288000u, 13560000u,
    14318180u, 16000000u, 16384000u, 18000000u, 20000000u, 24000000u, 25000000u,
};

// Frequency of the oscillator selected by an RCC/RCC2 source code; 0 for a reserved code or a
// reserved crystal code.
uint32_t OscillatorHz(uint32_t ui32Source, uint32_t ui32Rcc) {
  switch (ui32Source) {
    case SYSCTL_OSCSRC_MOSC: {
      const uint32_t ui32Xtal = (ui32Rcc & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
      if (ui32Xtal < SYSCTL_RCC_XTAL_FIRST || ui32Xtal > SYSCTL_RCC_XTAL_LAST) {
        return 0u;
      }
      return g_pui32XtalHz[ui32Xtal - SYSCTL_RCC_XTAL_FIRST];
    }
    case SYSCTL_OSCSRC_PIOSC:
      return SYSCTL_PIOSC_HZ;
    case SYSCTL_OSCSRC_PIOSC_4:
      return SYSCTL_PIOSC_HZ / 4u;
    case SYSCTL_OSCSRC_LFIOSC:
      return SYSCTL_LFIOSC_HZ;
    case SYSCTL_OSCSRC_HIBOSC:
      return SYSCTL_HIBOSC_HZ;
    default:
      return 0u;
  }
}

// Splits a peripheral identifier into the offset of its register within each group and its
// bit; false when the identifier is malformed.
bool DecodePeripheral(uint32_t ui32Peripheral, uint32_t* pui32Offset, uint32_t* pui32Bit) {
  if ((ui32Peripheral & SYSCTL_PERIPH_FORM_M) != SYSCTL_PERIPH_FORM) {
    return false;
  }
  *pui32Offset = SysctlGroupOffset(ui32Peripheral);
  *pui32Bit = 1u << (ui32Peripheral & SYSCTL_PERIPH_BIT_M);
  return true;
}

}  // namespace

void SysCtlClockSet(uint32_t ui32Config) {
  uint32_t ui32Rcc = MmioRead32(SYSCTL_RCC);
  const uint32_t ui32Rcc2 = MmioRead32(SYSCTL_RCC2);

  // Run from the undivided oscillator while the tree changes; RCC alone governs from now on.
  ui32Rcc = (ui32Rcc | SYSCTL_RCC_BYPASS) & ~SYSCTL_RCC_USESYSDIV;
  MmioWrite32(SYSCTL_RCC, ui32Rcc);
  MmioWrite32(SYSCTL_RCC2, ui32Rcc2 & ~SYSCTL_RCC2_USERCC2);

  // Oscillator source and crystal; the PLL is powered only when it is to be used. A stale lock
  // status is cleared before the PLL powers up, so that the lock cannot be missed.
  const bool bUsePll = (ui32Config & SYSCTL_RCC_BYPASS) == 0u;
  ui32Rcc &= ~(SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M | SYSCTL_RCC_PWRDN);
  ui32Rcc |= ui32Config & (SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M);
  if ((ui32Config & SYSCTL_RCC_OSCSRC_M) == (SYSCTL_OSCSRC_MOSC << SYSCTL_RCC_OSCSRC_S)) {
    ui32Rcc &= ~SYSCTL_RCC_MOSCDIS;
  }
  if (!bUsePll) {
    ui32Rcc |= SYSCTL_RCC_PWRDN;
  }
  MmioWrite32(SYSCTL_MISC, SYSCTL_MISC_PLLLMIS);
  MmioWrite32(SYSCTL_RCC, ui32Rcc);

  // System divider, still on the bypassed oscillator.
  ui32Rcc = (ui32Rcc & ~(SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV)) |
            (ui32Config & (SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV));
  MmioWrite32(SYSCTL_RCC, ui32Rcc);
  if (!bUsePll) {
    return;
  }

  // Switch to the PLL only once it has locked. If it never locks the system keeps running from
  // the bypassed (divided) oscillator, which is what RCC then says and SysCtlClockGet reports.
  for (uint32_t ui32Polls = SYSCTL_PLL_LOCK_POLLS; ui32Polls != 0u; --ui32Polls) {
    if ((MmioRead32(SYSCTL_PLLSTAT) & SYSCTL_PLLSTAT_LOCK) != 0u ||
        (MmioRead32(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS) != 0u) {
      MmioWrite32(SYSCTL_RCC, ui32Rcc & ~SYSCTL_RCC_BYPASS);
      return;
    }
  }
}

uint32_t SysCtlClockGet(void) {
  const uint32_t ui32Rcc = MmioRead32(SYSCTL_RCC);
  const uint32_t ui32Rcc2 = MmioRead32(SYSCTL_RCC2);
  uint32_t ui32Hz;
  uint32_t ui32Divisor;
  bool bBypass;

  if ((ui32Rcc2 & SYSCTL_RCC2_USERCC2) != 0u) {
    ui32Hz = OscillatorHz((ui32Rcc2 & SYSCTL_RCC2_OSCSRC2_M) >> SYSCTL_RCC2_OSCSRC2_S, ui32Rcc);
    bBypass = (ui32Rcc2 & SYSCTL_RCC2_BYPASS2) != 0u;
    if ((ui32Rcc2 & SYSCTL_RCC2_DIV400) != 0u) {
      ui32Divisor = (ui32Rcc2 & SYSCTL_RCC2_SYSDIV2X_M) >> SYSCTL_RCC2_SYSDIV2X_S;
      if (!bBypass) {
        ui32Hz = SYSCTL_PLL_VCO_HZ;
      }
    } else {
      ui32Divisor = (ui32Rcc2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S;
      if (!bBypass) {
        ui32Hz = SYSCTL_PLL_VCO_HZ / 2u;
      }
    }
  } else {
    ui32Hz = OscillatorHz((ui32Rcc & SYSCTL_RCC_OSCSRC_M) >> SYSCTL_RCC_OSCSRC_S, ui32Rcc);
    bBypass = (ui32Rcc & SYSCTL_RCC_BYPASS) != 0u;
    ui32Divisor = (ui32Rcc & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S;
    if (!bBypass) {
      ui32Hz = SYSCTL_PLL_VCO_HZ / 2u;
    }
  }
  if ((ui32Rcc & SYSCTL_RCC_USESYSDIV) != 0u) {
    ui32Hz /= ui32Divisor + 1u;
  }
  return ui32Hz;
}

void SysCtlPeripheralEnable(uint32_t ui32Peripheral) {
  uint32_t ui32Offset;
  uint32_t ui32Bit;
  if (!DecodePeripheral(ui32Peripheral, &ui32Offset, &ui32Bit)) {
    return;
  }
  MmioModify(SYSCTL_RCGC_GROUP + ui32Offset, SYSCTL_RCGC_W1C_M, 0u, ui32Bit);
  // Return only once the peripheral answers, so the very next call may use its registers.
  for (uint32_t ui32Polls = SYSCTL_PERIPH_READY_POLLS; ui32Polls != 0u; --ui32Polls) {
    if ((MmioRead32(SYSCTL_PR_GROUP + ui32Offset) & ui32Bit) != 0u) {
      return;
    }
  }
}

bool SysCtlPeripheralPresent(uint32_t ui32Peripheral) {
  uint32_t ui32Offset;
  uint32_t ui32Bit;
  return DecodePeripheral(ui32Peripheral, &ui32Offset, &ui32Bit) &&
         (MmioRead32(SYSCTL_PP_GROUP + ui32Offset) & ui32Bit) != 0u;
}
