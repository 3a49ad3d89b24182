// UART bit rate and frame set-up, enable, and blocking byte transfer through the FIFOs.
#ifndef QUORVEL_DRIVERLIB_UART_H
#define QUORVEL_DRIVERLIB_UART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Frame configuration words are laid out like the UARTLCRH register.
#define UART_CONFIG_WLEN_8 0x00000060u
#define UART_CONFIG_WLEN_7 0x00000040u
#define UART_CONFIG_STOP_ONE 0x00000000u
#define UART_CONFIG_STOP_TWO 0x00000008u
#define UART_CONFIG_PAR_NONE 0x00000000u

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                         uint32_t ui32Config);
void UARTEnable(uint32_t ui32Base);
void UARTDisable(uint32_t ui32Base);
void UARTCharPut(uint32_t ui32Base, unsigned char ucData);
int32_t UARTCharGet(uint32_t ui32Base);

#ifdef __cplusplus
}
#endif

#endif
