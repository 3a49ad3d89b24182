@ UART0 clocked from PIOSC (UARTCC = 5) while the core runs at 80 MHz from the PLL: 115200
@ bit/s from 16 MHz (IBRD 8, FBRD 44), 8-N-1 without FIFOs. Sends "Hi", then echoes every byte
@ it receives. Bit times must follow PIOSC, not the system clock, both ways.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  clock_80mhz 1
  clock_on SYSCTL_RCGCUART, SYSCTL_PRUART, 0x1
  ldr r0, =UART0
  movs r1, #0
  str r1, [r0, #UART_CTL]
  movs r1, #5
  str r1, [r0, #UART_CC]    @ PIOSC
  uart_115200 0x60          @ 8-N-1, FIFOs off
  uart_enable
  movs r2, #'H'
  bl put
  movs r2, #'i'
  bl put
echo:
  ldr r1, [r0, #UART_FR]
  tst r1, #0x10             @ RXFE
  bne echo
  ldr r2, [r0, #UART_DR]
  bl put
  b echo

@ Sends r2 on UART0 (r0) once the transmitter has room.
  .thumb_func
put:
  ldr r1, [r0, #UART_FR]
  tst r1, #0x20             @ TXFF
  bne put
  str r2, [r0, #UART_DR]
  bx lr
  .include "board_end.inc"
