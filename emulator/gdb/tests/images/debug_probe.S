@ Test image for the debugger's view of the core: a loop that counts in RAM and calls a function,
@ so that the function entry and the return address start blocks.
@   0x20000000 counter: loop passes      0x20000004 bumps: two per call of Bump
  .syntax unified
  .cpu cortex-m4
  .thumb
  .section .vectors, "a"
  .word 0x20000400          @ initial MSP
  .word Reset_Handler       @ reset
  .rept 14
  .word Spin                @ NMI .. SysTick: park
  .endr

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x20000000
  movs r1, #0
  str r1, [r0]
  str r1, [r0, #4]
Loop:
  adds r1, #1
  str r1, [r0]
  bl Bump
  b Loop

  .thumb_func
  .global Bump
Bump:
  ldr r2, [r0, #4]
  adds r2, #2
  str r2, [r0, #4]
  bx lr

  .thumb_func
Spin:
  b Spin
  .pool
