// Register map of the TM4C123GH6PM blocks that the driver layer programs. Every register has its
// own address (fixed blocks) or offset (blocks with several instances); fields are named
// SUBSYSTEM_REGISTER_FIELD; the layout is pinned by static_asserts. Every register that the layer
// read-modify-writes has a _W1C_M constant naming its write-1-to-clear fields, which a modify
// never writes as 1. Facts not confirmed by a datasheet-level source live in the first section.
#ifndef QUORVEL_DRIVER_TM4C123_REGISTERS_H
#define QUORVEL_DRIVER_TM4C123_REGISTERS_H

#include <stdint.h>

#include "driverlib/adc.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_ints.h"
#include "inc/hw_memmap.h"

// ================================================================================================
// Unconfirmed facts this layer depends on. Change them here and nowhere else.
// ================================================================================================

// System control: a write of 1 to a MISC bit clears that status (RIS with it).
constexpr uint32_t SYSCTL_MISC_PLLLMIS = 0x00000040u;
constexpr uint32_t SYSCTL_MISC_W1C_M = 0x00000DCAu;  // BOR1 MOF PLLL USBPLLL MOSCPUP VDDA BOR0
// PLL lock: taken from PLLSTAT.LOCK or RIS.PLLLRIS, whichever reports first, so a part (or model)
// that raises only one of them still locks. The wait is bounded: about 10 cycles a poll, so
// roughly 100 ms at the 3.2 MHz of the divided oscillator that runs during the wait, far beyond
// the lock time.
constexpr uint32_t SYSCTL_PLL_LOCK_POLLS = 0x8000u;
// The PRx ready bit follows an RCGCx enable within a few cycles; the poll gives up after this
// many reads (an absent peripheral never becomes ready).
constexpr uint32_t SYSCTL_PERIPH_READY_POLLS = 0x400u;
// The PLL's VCO runs at 400 MHz and is divided by 2 before the system divider unless
// RCC2.DIV400 is set (RCC2 governing). RCC2.SYSDIV2LSB extends the RCC2 divisor by a low bit only
// while DIV400 is set, whatever feeds the divider. RCC.USESYSDIV decides whether the divider is
// applied, for RCC2 as well (RCC2 has no such bit).
constexpr uint32_t SYSCTL_PLL_VCO_HZ = 400000000u;
// Internal oscillators, and the 32.768 kHz oscillator that only RCC2.OSCSRC2 can select.
constexpr uint32_t SYSCTL_PIOSC_HZ = 16000000u;
constexpr uint32_t SYSCTL_LFIOSC_HZ = 30000u;  // nominal
constexpr uint32_t SYSCTL_32KHZ_OSC_HZ = 32768u;
// GPIO pin-mux function codes (UART0 on PA0/PA1 is code 1) come from the callers' pin_map.h
// selections; GPIOPinConfigure writes whatever code a selection carries.
// GPIO: bit n of DATA and of every direction/pad register is pin n. Ports A-F answer on the APB
// aperture (GPIOHBCTL at reset), the only aperture this layer uses.
// ADC: a write of 1 to an ISC bit clears that interrupt status.
constexpr uint32_t ADC_ISC_W1C_M = 0x000F000Fu;  // IN0-3, DCINSS0-3
// UART: any write to ECR clears the receive error flags.

// ================================================================================================
// System control, base 0x400FE000.
// ================================================================================================
constexpr uint32_t SYSCTL_RIS = SYSCTL_BASE + 0x050u;
constexpr uint32_t SYSCTL_MISC = SYSCTL_BASE + 0x058u;
constexpr uint32_t SYSCTL_RCC = SYSCTL_BASE + 0x060u;
constexpr uint32_t SYSCTL_RCC2 = SYSCTL_BASE + 0x070u;
constexpr uint32_t SYSCTL_PLLSTAT = SYSCTL_BASE + 0x168u;
// Register groups indexed by the RR byte of a peripheral identifier (GPIO 0x08, UART 0x18, ...).
constexpr uint32_t SYSCTL_PP_GROUP = SYSCTL_BASE + 0x300u;
constexpr uint32_t SYSCTL_RCGC_GROUP = SYSCTL_BASE + 0x600u;
constexpr uint32_t SYSCTL_PR_GROUP = SYSCTL_BASE + 0xA00u;
constexpr uint32_t SYSCTL_PPGPIO = SYSCTL_PP_GROUP + 0x08u;
constexpr uint32_t SYSCTL_PPUART = SYSCTL_PP_GROUP + 0x18u;
constexpr uint32_t SYSCTL_PPADC = SYSCTL_PP_GROUP + 0x38u;
constexpr uint32_t SYSCTL_RCGCGPIO = SYSCTL_RCGC_GROUP + 0x08u;
constexpr uint32_t SYSCTL_RCGCUART = SYSCTL_RCGC_GROUP + 0x18u;
constexpr uint32_t SYSCTL_RCGCADC = SYSCTL_RCGC_GROUP + 0x38u;
constexpr uint32_t SYSCTL_PRGPIO = SYSCTL_PR_GROUP + 0x08u;
constexpr uint32_t SYSCTL_PRUART = SYSCTL_PR_GROUP + 0x18u;
constexpr uint32_t SYSCTL_PRADC = SYSCTL_PR_GROUP + 0x38u;
constexpr uint32_t SYSCTL_RCC_W1C_M = 0u;
constexpr uint32_t SYSCTL_RCC2_W1C_M = 0u;
constexpr uint32_t SYSCTL_RCGC_W1C_M = 0u;

constexpr uint32_t SYSCTL_RIS_PLLLRIS = 0x00000040u;
constexpr uint32_t SYSCTL_PLLSTAT_LOCK = 0x00000001u;

constexpr uint32_t SYSCTL_RCC_MOSCDIS = 0x00000001u;
constexpr uint32_t SYSCTL_RCC_OSCSRC_M = 0x00000030u;
constexpr uint32_t SYSCTL_RCC_OSCSRC_S = 4u;
constexpr uint32_t SYSCTL_RCC_XTAL_M = 0x000007C0u;
constexpr uint32_t SYSCTL_RCC_XTAL_S = 6u;
constexpr uint32_t SYSCTL_RCC_XTAL_FIRST = 0x06u;  // 4 MHz: first code of the crystal table
constexpr uint32_t SYSCTL_RCC_XTAL_LAST = 0x1Au;   // 25 MHz
constexpr uint32_t SYSCTL_RCC_XTAL_16MHZ = 0x15u << SYSCTL_RCC_XTAL_S;
constexpr uint32_t SYSCTL_RCC_BYPASS = 0x00000800u;
constexpr uint32_t SYSCTL_RCC_PWRDN = 0x00002000u;
constexpr uint32_t SYSCTL_RCC_BYPASS_TO_PWRDN_S = 2u;  // PWRDN sits two bits above BYPASS
constexpr uint32_t SYSCTL_RCC_USESYSDIV = 0x00400000u;
constexpr uint32_t SYSCTL_RCC_SYSDIV_M = 0x07800000u;
constexpr uint32_t SYSCTL_RCC_SYSDIV_S = 23u;

constexpr uint32_t SYSCTL_RCC2_OSCSRC2_M = 0x00000070u;
constexpr uint32_t SYSCTL_RCC2_OSCSRC2_S = 4u;
constexpr uint32_t SYSCTL_RCC2_BYPASS2 = 0x00000800u;
constexpr uint32_t SYSCTL_RCC2_PWRDN2 = 0x00002000u;
constexpr uint32_t SYSCTL_RCC2_SYSDIV2LSB = 0x00400000u;
constexpr uint32_t SYSCTL_RCC2_SYSDIV2_M = 0x1F800000u;
constexpr uint32_t SYSCTL_RCC2_SYSDIV2_S = 23u;
// SYSDIV2 with SYSDIV2LSB below it: the 7-bit divisor field while DIV400 is set.
constexpr uint32_t SYSCTL_RCC2_SYSDIV2X_M = SYSCTL_RCC2_SYSDIV2_M | SYSCTL_RCC2_SYSDIV2LSB;
constexpr uint32_t SYSCTL_RCC2_SYSDIV2X_S = 22u;
constexpr uint32_t SYSCTL_RCC2_DIV400 = 0x40000000u;
constexpr uint32_t SYSCTL_RCC2_USERCC2 = 0x80000000u;

// Oscillator-source codes, shared by RCC.OSCSRC (2 bits, 0-3) and RCC2.OSCSRC2 (3 bits; 4-6
// are reserved).
constexpr uint32_t SYSCTL_OSCSRC_MOSC = 0u;
constexpr uint32_t SYSCTL_OSCSRC_PIOSC = 1u;
constexpr uint32_t SYSCTL_OSCSRC_PIOSC_4 = 2u;
constexpr uint32_t SYSCTL_OSCSRC_LFIOSC = 3u;
constexpr uint32_t SYSCTL_OSCSRC_32KHZ = 7u;  // RCC2 only

// Peripheral identifiers 0xf000RRBB: what makes one well-formed, and where RR and BB sit.
constexpr uint32_t SYSCTL_PERIPH_FORM_M = 0xFFFF03E0u;  // tag, RR word-aligned, BB below 32
constexpr uint32_t SYSCTL_PERIPH_FORM = 0xF0000000u;
constexpr uint32_t SYSCTL_PERIPH_REG_M = 0x0000FF00u;
constexpr uint32_t SYSCTL_PERIPH_REG_S = 8u;
constexpr uint32_t SYSCTL_PERIPH_BIT_M = 0x0000001Fu;

// The configuration words of SysCtlClockSet use the RCC layout.
static_assert(SYSCTL_XTAL_16MHZ == SYSCTL_RCC_XTAL_16MHZ && SYSCTL_XTAL_16MHZ == 0x540u,
              "XTAL code 0x15 is the 16 MHz crystal");
static_assert((SYSCTL_RCC_BYPASS << SYSCTL_RCC_BYPASS_TO_PWRDN_S) == SYSCTL_RCC_PWRDN,
              "PWRDN is BYPASS moved up");
static_assert(SYSCTL_USE_OSC == SYSCTL_RCC_BYPASS && SYSCTL_USE_PLL == 0u, "PLL bypass bit");
static_assert(SYSCTL_OSC_INT == (SYSCTL_OSCSRC_PIOSC << SYSCTL_RCC_OSCSRC_S) &&
                  SYSCTL_OSC_MAIN == (SYSCTL_OSCSRC_MOSC << SYSCTL_RCC_OSCSRC_S),
              "oscillator source field");
static_assert(SYSCTL_SYSDIV_5 == ((4u << SYSCTL_RCC_SYSDIV_S) | SYSCTL_RCC_USESYSDIV),
              "divisor is SYSDIV + 1, applied with USESYSDIV");
static_assert(SYSCTL_SYSDIV_1 == SYSCTL_RCC_SYSDIV_M, "undivided: USESYSDIV clear");
// RCC2 overrides RCC's source, bypass, power-down and divisor fields from the same positions.
static_assert(SYSCTL_RCC2_BYPASS2 == SYSCTL_RCC_BYPASS && SYSCTL_RCC2_PWRDN2 == SYSCTL_RCC_PWRDN &&
                  SYSCTL_RCC2_OSCSRC2_S == SYSCTL_RCC_OSCSRC_S &&
                  SYSCTL_RCC2_SYSDIV2_S == SYSCTL_RCC_SYSDIV_S &&
                  SYSCTL_RCC2_SYSDIV2X_M >> SYSCTL_RCC2_SYSDIV2X_S == 0x7Fu,
              "RCC2 fields");
// Peripheral identifiers index the RCGCx/PRx/PPx groups by register offset.
constexpr uint32_t SysctlGroupOffset(uint32_t ui32Peripheral) {
  return (ui32Peripheral & SYSCTL_PERIPH_REG_M) >> SYSCTL_PERIPH_REG_S;
}
static_assert(SYSCTL_RCGC_GROUP + SysctlGroupOffset(SYSCTL_PERIPH_GPIOA) == SYSCTL_RCGCGPIO &&
                  SYSCTL_RCGC_GROUP + SysctlGroupOffset(SYSCTL_PERIPH_UART0) == SYSCTL_RCGCUART &&
                  SYSCTL_RCGC_GROUP + SysctlGroupOffset(SYSCTL_PERIPH_ADC0) == SYSCTL_RCGCADC,
              "identifiers name their RCGCx register");
static_assert(SYSCTL_RCGCGPIO == 0x400FE608u && SYSCTL_PRGPIO == 0x400FEA08u &&
                  SYSCTL_PPGPIO == 0x400FE308u && SYSCTL_RCGCUART == 0x400FE618u &&
                  SYSCTL_PRUART == 0x400FEA18u && SYSCTL_PPUART == 0x400FE318u &&
                  SYSCTL_RCGCADC == 0x400FE638u && SYSCTL_PRADC == 0x400FEA38u &&
                  SYSCTL_PPADC == 0x400FE338u,
              "gating, ready and present registers");
static_assert((SYSCTL_PERIPH_GPIOF & SYSCTL_PERIPH_FORM_M) == SYSCTL_PERIPH_FORM &&
                  (SYSCTL_PERIPH_UART2 & SYSCTL_PERIPH_FORM_M) == SYSCTL_PERIPH_FORM &&
                  (SYSCTL_PERIPH_ADC1 & SYSCTL_PERIPH_FORM_M) == SYSCTL_PERIPH_FORM,
              "the named identifiers are well-formed");

// ================================================================================================
// GPIO ports, APB aperture. Offsets from the port base.
// ================================================================================================
constexpr uint32_t GPIO_O_DATA = 0x000u;  // masked alias: address bits 9:2 select the pins
constexpr uint32_t GPIO_O_DIR = 0x400u;
constexpr uint32_t GPIO_O_ICR = 0x41Cu;  // write 1 to clear: only ever written directly
constexpr uint32_t GPIO_O_AFSEL = 0x420u;
constexpr uint32_t GPIO_O_DR2R = 0x500u;
constexpr uint32_t GPIO_O_DR4R = 0x504u;
constexpr uint32_t GPIO_O_DR8R = 0x508u;
constexpr uint32_t GPIO_O_ODR = 0x50Cu;
constexpr uint32_t GPIO_O_PUR = 0x510u;
constexpr uint32_t GPIO_O_PDR = 0x514u;
constexpr uint32_t GPIO_O_SLR = 0x518u;
constexpr uint32_t GPIO_O_DEN = 0x51Cu;
constexpr uint32_t GPIO_O_AMSEL = 0x528u;
constexpr uint32_t GPIO_O_PCTL = 0x52Cu;
// DIR, AFSEL, DRxR, ODR, PUR, PDR, SLR, DEN, AMSEL and PCTL hold no write-1-to-clear field.
constexpr uint32_t GPIO_PAD_W1C_M = 0u;
constexpr uint32_t GPIO_PCTL_W1C_M = 0u;
constexpr uint32_t GPIO_DATA_PINS_S = 2u;  // pin mask position in the DATA alias address
constexpr uint32_t GPIO_PCTL_FIELD_M = 0xFu;
constexpr uint32_t GPIO_PCTL_LAST_S = 28u;  // field of pin 7
// pin_map.h selections: 0xPPPPSSFF.
constexpr uint32_t GPIO_PINMAP_PORT_S = 16u;
constexpr uint32_t GPIO_PINMAP_SHIFT_M = 0x0000FF00u;
constexpr uint32_t GPIO_PINMAP_SHIFT_S = 8u;
constexpr uint32_t GPIO_PINMAP_CODE_M = 0x000000FFu;
// Bits that no good selection of ports A-F sets: a shift that is not a multiple of 4 or is
// above 28, or a function code above 15.
constexpr uint32_t GPIO_PINMAP_BAD_M = 0x0000E3F0u;
// APB port bases: A-D consecutive from 0x40004000, E-F consecutive from 0x40024000.
constexpr uint32_t GPIO_APB_LOW_PORTS = 4u;
constexpr uint32_t GPIO_APB_PORTS = 6u;
constexpr uint32_t GPIO_PORT_STRIDE = 0x1000u;

static_assert(GPIO_PORTB_BASE == GPIO_PORTA_BASE + GPIO_PORT_STRIDE &&
                  GPIO_PORTD_BASE == GPIO_PORTA_BASE + 3u * GPIO_PORT_STRIDE &&
                  GPIO_PORTF_BASE == GPIO_PORTE_BASE + GPIO_PORT_STRIDE,
              "APB port bases");
static_assert(GPIO_PORTA_BASE + GPIO_O_DATA + (GPIO_PIN_4 << GPIO_DATA_PINS_S) == 0x40004040u,
              "PA4 alias is base + 0x040");
// Shift bits left free: 0b11100, so exactly the multiples of 4 up to 28 pass.
static_assert(((GPIO_PINMAP_SHIFT_M & ~GPIO_PINMAP_BAD_M) >> GPIO_PINMAP_SHIFT_S) ==
                      GPIO_PCTL_LAST_S &&
                  (GPIO_PINMAP_CODE_M & ~GPIO_PINMAP_BAD_M) == GPIO_PCTL_FIELD_M,
              "shifts 0, 4, ... 28 and codes 0..15 pass the mask, nothing else does");
static_assert(((GPIO_PA1_U0TX & GPIO_PINMAP_SHIFT_M) >> GPIO_PINMAP_SHIFT_S) == 4u * 1u &&
                  (GPIO_PA1_U0TX >> GPIO_PINMAP_PORT_S) == 0u &&
                  (GPIO_PA0_U0RX & GPIO_PINMAP_CODE_M) == 1u,
              "pin-map selections: port, PCTL shift, function code");

// ================================================================================================
// UART0-2. Offsets from the UART base.
// ================================================================================================
constexpr uint32_t UART_O_DR = 0x000u;
constexpr uint32_t UART_O_ECR = 0x004u;  // read: RSR; write: clear the receive errors
constexpr uint32_t UART_O_FR = 0x018u;
constexpr uint32_t UART_O_IBRD = 0x024u;
constexpr uint32_t UART_O_FBRD = 0x028u;
constexpr uint32_t UART_O_LCRH = 0x02Cu;
constexpr uint32_t UART_O_CTL = 0x030u;
constexpr uint32_t UART_O_ICR = 0x044u;  // write 1 to clear: only ever written directly
constexpr uint32_t UART_LCRH_W1C_M = 0u;
constexpr uint32_t UART_CTL_W1C_M = 0u;

constexpr uint32_t UART_FR_BUSY = 0x00000008u;
constexpr uint32_t UART_FR_RXFE = 0x00000010u;
constexpr uint32_t UART_FR_TXFF = 0x00000020u;
constexpr uint32_t UART_LCRH_FEN = 0x00000010u;
constexpr uint32_t UART_LCRH_WLEN_M = 0x00000060u;
constexpr uint32_t UART_LCRH_FRAME_M = 0x000000EEu;  // PEN, EPS, STP2, WLEN, SPS
constexpr uint32_t UART_CTL_UARTEN = 0x00000001u;
constexpr uint32_t UART_CTL_HSE = 0x00000020u;
constexpr uint32_t UART_CTL_TXE = 0x00000100u;
constexpr uint32_t UART_CTL_RXE = 0x00000200u;
constexpr uint32_t UART_FBRD_DIVFRAC_BITS = 6u;
constexpr uint32_t UART_FBRD_DIVFRAC_M = 0x0000003Fu;
constexpr uint32_t UART_IBRD_DIVINT_M = 0x0000FFFFu;
constexpr uint32_t UART_CLKDIV_NORMAL = 16u;  // CTL.HSE clear
constexpr uint32_t UART_CLKDIV_HSE = 8u;      // CTL.HSE set

static_assert(UART_CONFIG_WLEN_8 == UART_LCRH_WLEN_M && UART_CONFIG_WLEN_7 == 0x40u,
              "frame configuration words use the LCRH layout");
static_assert(UART_CONFIG_STOP_TWO == 0x08u, "LCRH.STP2");

// ================================================================================================
// ADC0/ADC1. Offsets from the ADC base.
// ================================================================================================
constexpr uint32_t ADC_O_ACTSS = 0x000u;
constexpr uint32_t ADC_O_IM = 0x008u;
constexpr uint32_t ADC_O_ISC = 0x00Cu;  // write 1 to clear: only ever written directly
constexpr uint32_t ADC_O_EMUX = 0x014u;
constexpr uint32_t ADC_O_SSPRI = 0x020u;
constexpr uint32_t ADC_O_PSSI = 0x028u;  // write-only
// Sequencer n's block starts at ADC_O_SEQ + n * ADC_O_SEQ_STEP; offsets within the block:
constexpr uint32_t ADC_O_SEQ = 0x040u;
constexpr uint32_t ADC_O_SEQ_STEP = 0x020u;
constexpr uint32_t ADC_O_X_SSMUX = 0x000u;
constexpr uint32_t ADC_O_X_SSCTL = 0x004u;
constexpr uint32_t ADC_O_X_SSFIFO = 0x008u;
constexpr uint32_t ADC_O_X_SSFSTAT = 0x00Cu;
constexpr uint32_t ADC_O_SSMUX0 = ADC_O_SEQ + ADC_O_X_SSMUX;
constexpr uint32_t ADC_O_SSCTL0 = ADC_O_SEQ + ADC_O_X_SSCTL;
constexpr uint32_t ADC_O_SSFIFO0 = ADC_O_SEQ + ADC_O_X_SSFIFO;
constexpr uint32_t ADC_O_SSFSTAT0 = ADC_O_SEQ + ADC_O_X_SSFSTAT;
constexpr uint32_t ADC_O_SSMUX3 = ADC_O_SEQ + 3u * ADC_O_SEQ_STEP + ADC_O_X_SSMUX;
constexpr uint32_t ADC_ACTSS_W1C_M = 0u;
constexpr uint32_t ADC_IM_W1C_M = 0u;
constexpr uint32_t ADC_EMUX_W1C_M = 0u;
constexpr uint32_t ADC_SSPRI_W1C_M = 0u;
constexpr uint32_t ADC_SSMUX_W1C_M = 0u;
constexpr uint32_t ADC_SSCTL_W1C_M = 0u;

constexpr uint32_t ADC_SEQUENCERS = 4u;
constexpr uint32_t ADC_EMUX_FIELD_M = 0xFu;   // EMn at bits 4n+3:4n
constexpr uint32_t ADC_SSPRI_FIELD_M = 0x3u;  // SSn at bits 4n+1:4n
constexpr uint32_t ADC_STEP_FIELD_BITS = 4u;  // SSMUXn and SSCTLn: one nibble per step
constexpr uint32_t ADC_STEP_FIELD_M = 0xFu;
constexpr uint32_t ADC_SSFSTAT0_EMPTY = 0x00000100u;
// Result FIFO depth (and step count) of each sequencer.
constexpr uint32_t ADC_SS0_DEPTH = 8u;
constexpr uint32_t ADC_SS12_DEPTH = 4u;
constexpr uint32_t ADC_SS3_DEPTH = 1u;
// The four depths as nibbles, sequencer n in bits 4n+3:4n.
constexpr uint32_t ADC_SS_DEPTHS =
    ADC_SS0_DEPTH | (ADC_SS12_DEPTH << 4) | (ADC_SS12_DEPTH << 8) | (ADC_SS3_DEPTH << 12);

static_assert(ADC_O_SSMUX0 == 0x040u && ADC_O_SSCTL0 == 0x044u && ADC_O_SSFIFO0 == 0x048u &&
                  ADC_O_SSFSTAT0 == 0x04Cu && ADC_O_SSMUX3 == 0x0A0u,
              "sequencer blocks");
// Step configuration words: channel in bits 3:0, the SSCTL nibble (D, END, IE, TS) in 7:4.
static_assert((ADC_CTL_D >> ADC_STEP_FIELD_BITS) == 0x1u &&
                  (ADC_CTL_END >> ADC_STEP_FIELD_BITS) == 0x2u &&
                  (ADC_CTL_IE >> ADC_STEP_FIELD_BITS) == 0x4u &&
                  (ADC_CTL_TS >> ADC_STEP_FIELD_BITS) == 0x8u,
              "SSCTL nibble: D, END, IE, TS");
static_assert(ADC_TRIGGER_PROCESSOR == 0u, "EMUX code 0 is the processor trigger");

// ================================================================================================
// Cortex-M4 system control space.
// ================================================================================================
constexpr uint32_t NVIC_EN0 = NVIC_BASE + 0x100u;   // ISERn at NVIC_EN0 + 4n
constexpr uint32_t NVIC_DIS0 = NVIC_BASE + 0x180u;  // ICERn at NVIC_DIS0 + 4n
constexpr uint32_t NVIC_FIRST_IRQ_VECTOR = 16u;

static_assert(NVIC_EN0 == 0xE000E100u && NVIC_DIS0 == 0xE000E180u, "system control space");
static_assert(NUM_INTERRUPTS - NVIC_FIRST_IRQ_VECTOR <= 5u * 32u, "ISER0-4 cover every IRQ");

#endif
