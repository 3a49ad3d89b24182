@ Enables IRQ 0, sleeps in WFI until it fires, counts the entry, and stops.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0xE000E100
  movs r1, #1
  str r1, [r0]
  wfi
  ldr r0, =RESULTS
  ldr r1, [r0]
  bkpt #0

  .thumb_func
  .global Irq0_Handler
Irq0_Handler:
  ldr r0, =TESTDEV
  str r0, [r0, #4]       @ acknowledge: the device drops line 0
  count_at RESULTS
  bx lr
  .include "defaults.inc"
