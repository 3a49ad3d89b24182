// System control: clock tree, busy-wait delay and peripheral clocks.
// Peripheral identifiers are 0xf000RRBB: RR is the offset of the block's register within each
// register group of system control (RCGCx, PRx, PPx), BB the bit of the instance.
#ifndef QUORVEL_DRIVERLIB_SYSCTL_H
#define QUORVEL_DRIVERLIB_SYSCTL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Configuration words of SysCtlClockSet are laid out like the RCC register.
#define SYSCTL_SYSDIV_1 0x07800000u  // oscillator undivided (USESYSDIV clear)
#define SYSCTL_SYSDIV_2 0x00C00000u
#define SYSCTL_SYSDIV_3 0x01400000u
#define SYSCTL_SYSDIV_4 0x01C00000u
#define SYSCTL_SYSDIV_5 0x02400000u
#define SYSCTL_SYSDIV_6 0x02C00000u
#define SYSCTL_SYSDIV_7 0x03400000u
#define SYSCTL_SYSDIV_8 0x03C00000u
#define SYSCTL_SYSDIV_10 0x04C00000u
#define SYSCTL_SYSDIV_16 0x07C00000u
#define SYSCTL_USE_PLL 0x00000000u
#define SYSCTL_USE_OSC 0x00000800u  // bypass the PLL
#define SYSCTL_XTAL_16MHZ 0x00000540u
#define SYSCTL_OSC_MAIN 0x00000000u
#define SYSCTL_OSC_INT 0x00000010u  // precision internal oscillator, 16 MHz

#define SYSCTL_PERIPH_GPIOA 0xf0000800u
#define SYSCTL_PERIPH_GPIOB 0xf0000801u
#define SYSCTL_PERIPH_GPIOC 0xf0000802u
#define SYSCTL_PERIPH_GPIOD 0xf0000803u
#define SYSCTL_PERIPH_GPIOE 0xf0000804u
#define SYSCTL_PERIPH_GPIOF 0xf0000805u
#define SYSCTL_PERIPH_UART0 0xf0001800u
#define SYSCTL_PERIPH_UART1 0xf0001801u
#define SYSCTL_PERIPH_UART2 0xf0001802u
#define SYSCTL_PERIPH_ADC0 0xf0003800u
#define SYSCTL_PERIPH_ADC1 0xf0003801u

void SysCtlClockSet(uint32_t ui32Config);
uint32_t SysCtlClockGet(void);
void SysCtlDelay(uint32_t ui32Count);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);

#ifdef __cplusplus
}
#endif

#endif
