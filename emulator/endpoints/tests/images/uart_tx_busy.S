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
  movs r1, #8
  str r1, [r0, #UART_IBRD]
  movs r1, #44
  str r1, [r0, #UART_FBRD]
  movs r1, #0x70
  str r1, [r0, #UART_LCRH]  @ 8-N-1, FIFOs on
  ldr r1, =0x301
  str r1, [r0, #UART_CTL]
  movs r1, #'a'
1:
  str r1, [r0, #UART_DR]
  adds r1, #1
  cmp r1, #'a' + 16
  bne 1b
  ldr r2, =RESULTS + 0x80
  movs r3, #0
busy:
  .rept 97
  adds r3, #1
  .endr
  str r3, [r2]
  b busy
  .include "board_end.inc"
