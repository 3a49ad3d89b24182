@ UART0 at 115200 bit/s from the 16 MHz reset clock (1390 cycles a frame), FIFOs on: sixteen
@ bytes written at once, then the thread keeps the core busy in blocks of 100 cycles that
@ cannot be skipped while the transmitter drains the FIFO.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCUART, SYSCTL_PRUART, 0x1
  ldr r0, =UART0
  uart_115200 0x70          @ 8-N-1, FIFOs on
  uart_enable
  movs r1, #'a'
1:
  str r1, [r0, #UART_DR]
  adds r1, #1
  cmp r1, #'a' + 16
  bne 1b
  busy_forever RESULTS+0x80, 97
  .include "board_end.inc"
