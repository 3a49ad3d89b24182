// System control: the clock tree (SysCtlClockSet programs RCC and leaves RCC2 not overriding
// it), and peripheral clocks. SysCtlClockGet always derives the frequency from what RCC and RCC2
// hold, so it stays truthful whatever SysCtlClockSet achieved or another agent wrote; a tree it
// cannot name a frequency for (reserved source, PLL selected but powered down) reads as 0 Hz.
// Peripheral identifiers that are not of the form 0xf000RRBB are ignored, so a bad one can never
// turn into a write elsewhere in system control.
#include "driverlib/sysctl.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Crystal frequencies for the RCC.XTAL codes SYSCTL_RCC_XTAL_FIRST..SYSCTL_RCC_XTAL_LAST, in
// units of 400 Hz: every crystal is a whole multiple of 400 Hz except 14.31818 MHz, whose entry
// is rounded down and completed in OscillatorHz.
constexpr uint32_t XTAL_UNIT_HZ = 400u;
constexpr uint32_t XTAL_14_31818MHZ = 0x14u;
constexpr uint32_t XTAL_14_31818MHZ_REST_HZ = 14318180u % XTAL_UNIT_HZ;
const uint16_t g_pui16XtalUnits[SYSCTL_RCC_XTAL_LAST - SYSCTL_RCC_XTAL_FIRST + 1u] = {
    4000000u / 400u,  4096000u / 400u,  4915200u / 400u,  5000000u / 400u,  5120000u / 400u,
    6000000u / 400u,  6144000u / 400u,  7372800u / 400u,  8000000u / 400u,  8192000u / 400u,
    10000000u / 400u, 12000000u / 400u, 12288000u / 400u, 13560000u / 400u, 14318180u / 400u,
    16000000u / 400u, 16384000u / 400u, 18000000u / 400u, 20000000u / 400u, 24000000u / 400u,
    25000000u / 400u,
};
static_assert(XTAL_14_31818MHZ - SYSCTL_RCC_XTAL_FIRST == 14u && XTAL_14_31818MHZ_REST_HZ == 180u,
              "the one crystal that is not a multiple of 400 Hz");

// Oscillators other than the crystal by source code 1..7; 0 for the reserved codes 4..6.
const uint32_t g_pui32InternalHz[SYSCTL_OSCSRC_32KHZ] = {
    SYSCTL_PIOSC_HZ, SYSCTL_PIOSC_HZ / 4u, SYSCTL_LFIOSC_HZ, 0u, 0u, 0u, SYSCTL_32KHZ_OSC_HZ,
};
static_assert(SYSCTL_OSCSRC_PIOSC == 1u && SYSCTL_OSCSRC_PIOSC_4 == 2u &&
                  SYSCTL_OSCSRC_LFIOSC == 3u &&
                  (SYSCTL_RCC2_OSCSRC2_M >> SYSCTL_RCC2_OSCSRC2_S) == SYSCTL_OSCSRC_32KHZ,
              "the source codes index the table from 1, up to the last RCC2 code");

// Frequency of the oscillator selected by an RCC.OSCSRC or RCC2.OSCSRC2 code (0..7); 0 for a
// reserved source or crystal code. The crystal is always RCC's.
uint32_t OscillatorHz(uint32_t ui32Source, uint32_t ui32Rcc) {
  if (ui32Source != SYSCTL_OSCSRC_MOSC) {
    return g_pui32InternalHz[ui32Source - 1u];
  }
  const uint32_t ui32Xtal = (ui32Rcc & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
  if (ui32Xtal < SYSCTL_RCC_XTAL_FIRST || ui32Xtal > SYSCTL_RCC_XTAL_LAST) {
    return 0u;
  }
  uint32_t ui32Hz = g_pui16XtalUnits[ui32Xtal - SYSCTL_RCC_XTAL_FIRST] * XTAL_UNIT_HZ;
  if (ui32Xtal == XTAL_14_31818MHZ) {
    ui32Hz += XTAL_14_31818MHZ_REST_HZ;
  }
  return ui32Hz;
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
  // Run from the undivided oscillator while the tree changes; RCC alone governs from now on
  // (RCC2 is read and written back with only USERCC2 cleared).
  uint32_t ui32Rcc = (MmioRead32(SYSCTL_RCC) & ~SYSCTL_RCC_USESYSDIV) | SYSCTL_RCC_BYPASS;
  MmioWrite32(SYSCTL_RCC, ui32Rcc);
  MmioModify(SYSCTL_RCC2, SYSCTL_RCC2_W1C_M, SYSCTL_RCC2_USERCC2, 0u);

  // Oscillator source and crystal; the PLL is powered only when it is to be used (PWRDN
  // follows the configuration's bypass bit). A stale lock status is cleared before the PLL
  // powers up, so that the lock cannot be missed.
  const uint32_t ui32Bypass = ui32Config & SYSCTL_RCC_BYPASS;
  ui32Rcc = (ui32Rcc & ~(SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M | SYSCTL_RCC_PWRDN)) |
            (ui32Config & (SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M)) |
            (ui32Bypass << SYSCTL_RCC_BYPASS_TO_PWRDN_S);
  if ((ui32Config & SYSCTL_RCC_OSCSRC_M) == (SYSCTL_OSCSRC_MOSC << SYSCTL_RCC_OSCSRC_S)) {
    ui32Rcc &= ~SYSCTL_RCC_MOSCDIS;
  }
  MmioWrite32(SYSCTL_MISC, SYSCTL_MISC_PLLLMIS);
  MmioWrite32(SYSCTL_RCC, ui32Rcc);

  // System divider, still on the bypassed oscillator.
  ui32Rcc = (ui32Rcc & ~(SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV)) |
            (ui32Config & (SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV));
  MmioWrite32(SYSCTL_RCC, ui32Rcc);
  if (ui32Bypass != 0u) {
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

  // The register whose source, bypass, power-down and divisor fields govern (RCC2 keeps them
  // where RCC has them), and what the PLL gives the divider.
  uint32_t ui32Tree = ui32Rcc;
  uint32_t ui32Source = (ui32Rcc & SYSCTL_RCC_OSCSRC_M) >> SYSCTL_RCC_OSCSRC_S;
  uint32_t ui32Divisor = (ui32Rcc & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S;
  uint32_t ui32Hz = SYSCTL_PLL_VCO_HZ / 2u;
  if ((ui32Rcc2 & SYSCTL_RCC2_USERCC2) != 0u) {
    ui32Tree = ui32Rcc2;
    ui32Source = (ui32Rcc2 & SYSCTL_RCC2_OSCSRC2_M) >> SYSCTL_RCC2_OSCSRC2_S;
    ui32Divisor = (ui32Rcc2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S;
    if ((ui32Rcc2 & SYSCTL_RCC2_DIV400) != 0u) {
      ui32Divisor = (ui32Rcc2 & SYSCTL_RCC2_SYSDIV2X_M) >> SYSCTL_RCC2_SYSDIV2X_S;
      ui32Hz = SYSCTL_PLL_VCO_HZ;
    }
  }

  if ((ui32Tree & SYSCTL_RCC_BYPASS) != 0u) {
    ui32Hz = OscillatorHz(ui32Source, ui32Rcc);
  } else if ((ui32Tree & SYSCTL_RCC_PWRDN) != 0u) {
    return 0u;  // the PLL is selected but powered down: it gives no clock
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
