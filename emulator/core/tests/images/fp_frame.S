@ An SVC taken with an FP context active (extended frame). The handler runs no FP instruction;
@ when RESULTS[3] is not 0 it rewrites the stacked S0 in memory. The return restores S0-S15
@ and FPSCR from the frame. RESULTS[0..2] = S0, S1 and FPSCR back in thread mode.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0xE000ED88       @ CPACR: CP10 and CP11 full access
  ldr r1, [r0]
  orr r1, r1, #0x00F00000
  str r1, [r0]
  dsb
  isb
  ldr r0, =0x11111111
  vmov s0, r0
  ldr r0, =0x44444444
  vmov s1, r0
  mov r0, #0x03000000       @ FPSCR: DN and FZ
  vmsr fpscr, r0            @ CONTROL.FPCA is set: the frame is extended
  svc #0
  vmov r1, s0
  vmov r2, s1
  vmrs r3, fpscr
  ldr r0, =RESULTS
  str r1, [r0]
  str r2, [r0, #4]
  str r3, [r0, #8]
  bkpt #0

  .thumb_func
  .global SVC_Handler
SVC_Handler:
  ldr r1, =RESULTS
  ldr r1, [r1, #12]
  cbz r1, 1f
  ldr r0, =0x22222222       @ the stacked S0, rewritten with integer stores only
  str r0, [sp, #0x20]
1:
  bx lr
  .include "defaults.inc"
