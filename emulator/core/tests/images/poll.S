@ Polls a test device register (STATUS, or the one at offset CONFIG) until it is non-zero.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =TESTDEV
  ldr r3, =CONFIG
  ldr r3, [r3]
  add r0, r0, r3
wait:
  ldr r1, [r0]
  cmp r1, #0
  beq wait
  movs r2, #1
  bkpt #0
  .include "defaults.inc"
