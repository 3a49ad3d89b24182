@ SysTick from the core clock with reload ARG-1 and its interrupt; counts ticks in RESULTS
@ while the thread sleeps in WFI.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  systick_reload_from ARG
sleep:
  wfi
  b sleep

  .thumb_func
  .global SysTick_Handler
SysTick_Handler:
  count_at RESULTS
  bx lr
  .include "defaults.inc"
