// UART bit rate and frame set-up, enable/disable, and blocking byte transfer. The divisor is
// clock / (16 or 8 x baud) rounded to the nearest 1/64, in 32-bit arithmetic that does not
// overflow for any clock and rate whose divisor fits IBRD; IBRD and FBRD are always followed by
// the LCRH write that latches them. Waits on the
// FIFO flags have no time-out: the console blocks on a full transmit FIFO by design.
#include "driverlib/uart.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Lets the UART finish what it holds, flushes the FIFOs and turns the UART off. A UART that is
// already off cannot finish anything, so its busy flag is not waited for. Inlined into each
// caller, so that an image which never disables a UART carries no separate copy.
__attribute__((always_inline)) inline void StopUart(uint32_t ui32Base) {
  if ((MmioRead32(ui32Base + UART_O_CTL) & UART_CTL_UARTEN) != 0u) {
    while ((MmioRead32(ui32Base + UART_O_FR) & UART_FR_BUSY) != 0u) {
    }
  }
  MmioModify(ui32Base + UART_O_LCRH, UART_LCRH_W1C_M, UART_LCRH_FEN, 0u);
  MmioModify(ui32Base + UART_O_CTL, UART_CTL_W1C_M, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE,
             0u);
}

}  // namespace

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                         uint32_t ui32Config) {
  if (ui32Baud == 0u) {
    return;  // no divisor exists; leave the UART as it is
  }
  StopUart(ui32Base);

  // 8x oversampling when the clock is below 16 x baud ((clk >> 4) < baud says exactly that
  // without the product overflowing).
  const bool bHse = (ui32UARTClk >> 4) < ui32Baud;
  MmioModify(ui32Base + UART_O_CTL, UART_CTL_W1C_M, UART_CTL_HSE, bHse ? UART_CTL_HSE : 0u);

  // Divisor in 1/128ths, clk * 128 / (clkdiv * baud), split into quotient and remainder so no
  // intermediate exceeds 32 bits; then rounded to 1/64ths.
  const uint32_t ui32Scale = bHse ? 128u / UART_CLKDIV_HSE : 128u / UART_CLKDIV_NORMAL;
  const uint32_t ui32Half64ths =
      (ui32UARTClk / ui32Baud) * ui32Scale + ((ui32UARTClk % ui32Baud) * ui32Scale) / ui32Baud;
  const uint32_t ui32Div64ths = (ui32Half64ths + 1u) / 2u;

  MmioWrite32(ui32Base + UART_O_IBRD,
              (ui32Div64ths >> UART_FBRD_DIVFRAC_BITS) & UART_IBRD_DIVINT_M);
  MmioWrite32(ui32Base + UART_O_FBRD, ui32Div64ths & UART_FBRD_DIVFRAC_M);
  // The frame word selects length, stop bits and parity; FIFOs stay off until UARTEnable.
  MmioWrite32(ui32Base + UART_O_LCRH, ui32Config & UART_LCRH_FRAME_M);
  MmioWrite32(ui32Base + UART_O_ECR, 0u);

  UARTEnable(ui32Base);
}

void UARTEnable(uint32_t ui32Base) {
  MmioModify(ui32Base + UART_O_LCRH, UART_LCRH_W1C_M, 0u, UART_LCRH_FEN);
  MmioModify(ui32Base + UART_O_CTL, UART_CTL_W1C_M, 0u,
             UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

void UARTDisable(uint32_t ui32Base) { StopUart(ui32Base); }

void UARTCharPut(uint32_t ui32Base, unsigned char ucData) {
  while ((MmioRead32(ui32Base + UART_O_FR) & UART_FR_TXFF) != 0u) {
  }
  MmioWrite32(ui32Base + UART_O_DR, ucData);
}

int32_t UARTCharGet(uint32_t ui32Base) {
  while ((MmioRead32(ui32Base + UART_O_FR) & UART_FR_RXFE) != 0u) {
  }
  return static_cast<int32_t>(MmioRead32(ui32Base + UART_O_DR));
}
