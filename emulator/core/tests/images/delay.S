@ Calls the delay loop with the count in ARG, then stops at a breakpoint.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =ARG
  ldr r0, [r0]
  bl Delay
  bkpt #0
  .thumb_func
  .global Delay
Delay:
  subs r0, #1
  bne Delay
  bx lr
  .include "defaults.inc"
