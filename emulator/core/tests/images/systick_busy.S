@ SysTick from the core clock with reload ARG-1 while the thread keeps the core busy in a loop
@ that cannot be skipped (it stores to SRAM every round); the handler counts ticks in RESULTS.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  systick_reload_from ARG
  busy_forever RESULTS+4, 60

  .thumb_func
  .global SysTick_Handler
SysTick_Handler:
  count_at RESULTS
  bx lr
  .include "defaults.inc"
