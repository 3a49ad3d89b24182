@ A minimal image that reads UART0's receive line: it clocks and enables UART0, then polls the
@ flag register and reads every byte that arrives from the data register, forever.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .text
vectors:
  .word 0x20001000
  .word Reset_Handler

  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  ldr r0, =0x400FE618   @ RCGCUART
  movs r1, #1
  str r1, [r0]
  ldr r0, =0x400FEA18   @ PRUART: wait until UART0 is ready
ready:
  ldr r1, [r0]
  tst r1, #1
  beq ready
  ldr r0, =0x4000C000   @ UART0
  ldr r1, =0x301        @ CTL: UARTEN, TXE, RXE
  str r1, [r0, #0x30]
wait:
  ldr r1, [r0, #0x18]   @ FR
  tst r1, #0x10         @ RXFE
  bne wait
  ldr r1, [r0]          @ DR
  b wait
  .size Reset_Handler, . - Reset_Handler
  .pool
