@ SysTick from the core clock with reload CONFIG-1 interrupts a delay loop of ARG rounds, then
@ a breakpoint stops. The handler counts ticks in RESULTS and records, for the first 64, the
@ stacked r0 (the loop's counter) and xPSR (its flags) at RESULTS + 8 + 8 * tick.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  systick_reload_from CONFIG
  delay_of_arg_then_stop

  .thumb_func
  .global SysTick_Handler
SysTick_Handler:
  ldr r0, =RESULTS
  ldr r1, [r0]
  cmp r1, #64
  bhs 1f
  add r2, r0, r1, lsl #3
  ldr r3, [sp]           @ stacked r0
  str r3, [r2, #8]
  ldr r3, [sp, #28]      @ stacked xPSR
  str r3, [r2, #12]
1:
  adds r1, #1
  str r1, [r0]
  bx lr
  .include "defaults.inc"
