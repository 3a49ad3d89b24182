// Console library over UART0, UART1 or UART2, without software buffering: port selection, raw
// output (LF goes out as CR LF), a small printf-style formatter and line input with echo.
// Invariants: g_ui32Base is 0 or one entry of g_ui32UARTBase, and 0 is never used as a UART base;
// the formatter never writes beyond its 16-character buffer and never reads a format beyond its
// terminating NUL; UARTgets never writes beyond pcBuf[ui32Len - 1].
#include "utils/uartstdio.h"

#include <stdbool.h>

#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_memmap.h"

// Register base and peripheral identifier of the UARTs that can carry the console, by port
// number.
static const uint32_t g_ui32UARTBase[3] = {UART0_BASE, UART1_BASE, UART2_BASE};
static const uint32_t g_ui32UARTPeriph[3] = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1,
                                             SYSCTL_PERIPH_UART2};
static const uint32_t g_ui32PortCount = sizeof(g_ui32UARTBase) / sizeof(g_ui32UARTBase[0]);

// Base address of the console UART; 0 until a port has been selected. The link description
// places it by its section name, so it lives in initialised data (built without zero-in-bss).
static uint32_t g_ui32Base = 0;

// Digit characters by value; hexadecimal digits are lowercase.
static const char* const g_pcHex = "0123456789abcdef";

// Size of the formatter's conversion buffer.
static const uint32_t g_ui32BufSize = 16;

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  // A port outside the tables, or a UART this device lacks, changes nothing.
  if (ui32PortNum >= g_ui32PortCount || !SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum])) {
    return;
  }
  g_ui32Base = g_ui32UARTBase[ui32PortNum];
  SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
  // The driver takes the clock before the bit rate; 8 data bits, one stop bit, no parity.
  UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud,
                      UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
  UARTEnable(g_ui32Base);
}

// The console port. Out of line on purpose, so that UARTwrite, the deepest frame above the
// byte output, can read the port afresh for every byte it puts without keeping the port's
// address in a saved register across its UARTCharPut calls.
__attribute__((noinline)) static uint32_t ConsolePort(void) { return g_ui32Base; }

int UARTwrite(const char* pcBuf, uint32_t ui32Len) {
  uint32_t uIdx;
  for (uIdx = 0; uIdx < ui32Len; uIdx++) {
    // The port is read for every byte put, CR included. With no port selected the byte is
    // consumed and dropped.
    if (ConsolePort() != 0) {
      if (pcBuf[uIdx] == '\n') {
        UARTCharPut(ConsolePort(), '\r');
      }
      UARTCharPut(ConsolePort(), static_cast<unsigned char>(pcBuf[uIdx]));
    }
  }
  return static_cast<int>(uIdx);
}

// The formatter keeps its stack frame small, for it is the deepest frame of thread mode: only
// the format position, the argument list and, in the digit loop, the value, the power and the
// base stay live across a write.
void UARTvprintf(const char* pcString, va_list vaArgP) {
  char pcBuf[g_ui32BufSize];

  while (*pcString != '\0') {
    // The text run up to the next conversion or the end, sent as one write (also when empty).
    uint32_t ui32Idx;
    for (ui32Idx = 0; (pcString[ui32Idx] != '%') && (pcString[ui32Idx] != '\0'); ui32Idx++) {
    }
    UARTwrite(pcString, ui32Idx);
    pcString += ui32Idx;
    if (*pcString != '%') {
      continue;
    }
    pcString++;

    // Width digits; only a "0" before any other width digit selects zero fill.
    uint32_t ui32Count = 0;
    char cFill = ' ';
    char cChar;
    for (cChar = *pcString++; (cChar >= '0') && (cChar <= '9'); cChar = *pcString++) {
      if ((cChar == '0') && (ui32Count == 0)) {
        cFill = '0';
      }
      ui32Count = (ui32Count * 10) + static_cast<uint32_t>(cChar - '0');
    }

    switch (cChar) {
      case 'c':
        pcBuf[0] = static_cast<char>(va_arg(vaArgP, unsigned int));
        UARTwrite(pcBuf, 1);
        break;

      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        uint32_t ui32Value = va_arg(vaArgP, unsigned int);
        const uint32_t ui32Base = ((cChar == 'd') || (cChar == 'i') || (cChar == 'u')) ? 10 : 16;
        bool bNeg = false;
        if (((cChar == 'd') || (cChar == 'i')) && ((ui32Value & 0x80000000u) != 0)) {
          ui32Value = 0u - ui32Value;
          bNeg = true;
        }
        // Largest power of the base not above the value, without a wider product: a product
        // that wrapped no longer divides back to the previous power.
        for (ui32Idx = 1;
             ((ui32Idx * ui32Base) <= ui32Value) && (((ui32Idx * ui32Base) / ui32Base) == ui32Idx);
             ui32Idx *= ui32Base) {
          ui32Count--;
        }
        if (bNeg) {
          ui32Count--;
        }
        // Sign and fill take at most 15 characters (the fill window allows 14), so they always
        // fit the buffer. With zero fill the sign comes before the zeros, with space fill after
        // the spaces.
        uint32_t ui32Pos = 0;
        if (bNeg && (cFill == '0')) {
          pcBuf[ui32Pos++] = '-';
          bNeg = false;
        }
        if ((ui32Count > 1) && (ui32Count < 16)) {
          for (ui32Count--; ui32Count != 0; ui32Count--) {
            pcBuf[ui32Pos++] = cFill;
          }
        }
        if (bNeg) {
          pcBuf[ui32Pos++] = '-';
        }
        // A field that outgrows the buffer is sent in pieces of 16: the full buffer goes out
        // before the next digit is placed, so a field of at most 16 characters leaves with one
        // write.
        for (; ui32Idx != 0; ui32Idx /= ui32Base) {
          if (ui32Pos == g_ui32BufSize) {
            UARTwrite(pcBuf, g_ui32BufSize);
            ui32Pos = 0;
          }
          pcBuf[ui32Pos++] = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
        }
        UARTwrite(pcBuf, ui32Pos);
        break;
      }

      case 's': {
        const char* const pcStr = va_arg(vaArgP, const char*);
        for (ui32Idx = 0; pcStr[ui32Idx] != '\0'; ui32Idx++) {
        }
        // Strings are padded on the right, always with spaces, one write per space.
        ui32Count = (ui32Count > ui32Idx) ? (ui32Count - ui32Idx) : 0;
        UARTwrite(pcStr, ui32Idx);
        for (; ui32Count != 0; ui32Count--) {
          UARTwrite(" ", 1);
        }
        break;
      }

      case '%':
        UARTwrite(pcString - 1, 1);
        break;

      default:
        UARTwrite("ERROR", 5);
        // A "%" (with or without width digits) at the end of the format has consumed the
        // terminating NUL: the format is done, and nothing after the NUL is read.
        if (cChar == '\0') {
          return;
        }
        break;
    }
  }
}

void UARTprintf(const char* pcString, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcString);
  UARTvprintf(pcString, vaArgP);
  va_end(vaArgP);
}

int UARTgets(char* pcBuf, uint32_t ui32Len) {
  // 1 from a CR that ended a line until the next LF that this function reads. Initialised data,
  // placed by its section name like g_ui32Base.
  static int8_t bLastWasCR = 0;

  // No room even for the NUL: nothing is read or written. With no port there is nothing to
  // read from: the line is empty.
  if (ui32Len == 0) {
    return 0;
  }
  if (g_ui32Base == 0) {
    pcBuf[0] = '\0';
    return 0;
  }

  const uint32_t ui32Limit = ui32Len - 1;
  uint32_t ui32Count = 0;
  for (;;) {
    // Only bits 0-7 are the byte; receive-error flags above them are ignored.
    const unsigned char ucChar = static_cast<unsigned char>(UARTCharGet(g_ui32Base) & 0xFF);
    if (ucChar == '\b') {
      if (ui32Count != 0) {
        UARTwrite("\b \b", 3);
        ui32Count--;
      }
      continue;
    }
    if ((ucChar == '\n') && bLastWasCR) {
      bLastWasCR = 0;
      continue;
    }
    if ((ucChar == '\r') || (ucChar == '\n') || (ucChar == 0x1b)) {
      if (ucChar == '\r') {
        bLastWasCR = 1;
      }
      break;
    }
    if (ui32Count < ui32Limit) {
      pcBuf[ui32Count++] = static_cast<char>(ucChar);
      UARTCharPut(g_ui32Base, ucChar);
    }
  }
  pcBuf[ui32Count] = '\0';
  UARTwrite("\r\n", 2);
  return static_cast<int>(ui32Count);
}

unsigned char UARTgetc(void) {
  const uint32_t ui32Base = g_ui32Base;
  if (ui32Base == 0) {
    return 0;
  }
  return static_cast<unsigned char>(UARTCharGet(ui32Base) & 0xFF);
}
