@ SysTick from the core clock with reload ARG-1 while the thread keeps the core busy in a loop
@ that cannot be skipped (it stores to SRAM every round); the handler counts ticks in RESULTS.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0xE000E010
  ldr r1, =ARG
  ldr r1, [r1]
  subs r1, #1
  str r1, [r0, #4]       @ STRELOAD
  movs r1, #0
  str r1, [r0, #8]       @ STCURRENT
  movs r1, #7
  str r1, [r0]           @ enable, interrupt, core clock
  ldr r2, =RESULTS + 4
  movs r3, #0
busy:
  .rept 60
  adds r3, #1
  .endr
  str r3, [r2]
  b busy

  .thumb_func
  .global SysTick_Handler
SysTick_Handler:
  ldr r0, =RESULTS
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr
  .include "defaults.inc"
