@ UART0 receiving at 115200 bit/s from the 16 MHz reset clock (IBRD 8, FBRD 44: 1390 cycles a
@ frame), 8-N-1 without FIFOs, while the thread keeps the core busy in a loop that cannot be
@ skipped (it stores to SRAM every round). The receive interrupt counts the bytes in RESULTS
@ and copies byte n (from 1) to RESULTS + 0x10 + n.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCUART, SYSCTL_PRUART, 0x1
  ldr r0, =UART0
  movs r1, #0
  str r1, [r0, #UART_CTL]
  uart_115200 0x60          @ 8-N-1, FIFOs off
  movs r1, #0x10
  str r1, [r0, #0x038]      @ IM: RXIM
  uart_enable
  ldr r1, =NVIC_EN0
  movs r2, #0x20            @ IRQ 5: UART0
  str r2, [r1]
  busy_forever RESULTS+0x80, 97

  .thumb_func
  .global Irq5_Handler
Irq5_Handler:
  ldr r0, =UART0
  ldr r1, [r0, #UART_DR]
  ldr r2, =RESULTS
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  ldr r0, =RESULTS + 0x10
  strb r1, [r0, r3]
  bx lr
  .include "board_end.inc"
