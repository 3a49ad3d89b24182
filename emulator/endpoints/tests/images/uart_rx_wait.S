@ UART0 at 115200 bit/s from the 16 MHz reset clock, SysTick counting (its interrupt off, so
@ that events keep coming), and the core polling the receive flag (RXFE) at `wait_input`; the
@ byte that ends the wait goes to RESULTS and the image stops at a breakpoint.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCUART, SYSCTL_PRUART, 0x1
  ldr r0, =UART0
  uart_115200 0x60          @ 8-N-1, FIFOs off
  uart_enable
  ldr r1, =0xE000E010       @ SysTick: reload 999, core clock, no interrupt
  ldr r2, =999
  str r2, [r1, #4]
  movs r2, #5
  str r2, [r1]
  .global wait_input
  .thumb_func
wait_input:
  ldr r1, [r0, #UART_FR]
  tst r1, #0x10             @ RXFE
  bne wait_input
  ldr r1, [r0, #UART_DR]
  ldr r2, =RESULTS
  str r1, [r2]
  bkpt #0
  .include "board_end.inc"
