// Console on UART0, UART1 or UART2: port selection, raw output with LF sent as CR LF,
// printf-style formatting, and line and character input with echo. No software buffering:
// every call blocks on the UART's hardware FIFOs.
#ifndef QUORVEL_UTILS_UARTSTDIO_H
#define QUORVEL_UTILS_UARTSTDIO_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);
int UARTwrite(const char* pcBuf, uint32_t ui32Len);
void UARTprintf(const char* pcString, ...);
void UARTvprintf(const char* pcString, va_list vaArgP);
int UARTgets(char* pcBuf, uint32_t ui32Len);
unsigned char UARTgetc(void);

#ifdef __cplusplus
}
#endif

#endif
