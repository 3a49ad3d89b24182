@ SVC whose handler pends PendSV (lower priority): the order of events is recorded as
@ RESULTS[0] = sequence of (1 = SVC, 2 = PendSV, 3 = back in thread) digits.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0xE000ED20
  mov r1, #0xE0000000    @ SysTick lowest, PendSV highest of the two? keep PendSV lowest
  orr r1, r1, #0x00E00000
  str r1, [r0]           @ SHPR3: PendSV and SysTick at 0xE0
  movs r4, #0
  svc #1
  lsls r4, r4, #4
  adds r4, #3
  ldr r0, =RESULTS
  str r4, [r0]
  bkpt #0

  .thumb_func
  .global SVC_Handler
SVC_Handler:
  lsls r4, r4, #4
  adds r4, #1
  ldr r0, =0xE000ED04
  mov r1, #0x10000000
  str r1, [r0]           @ pend PendSV: it waits for SVC to return
  lsls r4, r4, #4        @ still in SVC: record 0 marker
  bx lr

  .thumb_func
  .global PendSV_Handler
PendSV_Handler:
  lsls r4, r4, #4
  adds r4, #2
  bx lr
  .include "defaults.inc"
