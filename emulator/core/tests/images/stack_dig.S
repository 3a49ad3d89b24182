@ A loop that goes 32 bytes deeper into the stack each pass, a store at the new SP included,
@ from a stack that starts at 0x20001000: the depth is measured at the boundary after each
@ pass, where the loop block is entered again.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r1, =0x20001000
  mov sp, r1
  movs r0, #0
  .global dig
dig:
  sub sp, #32
  str r0, [sp]
  adds r0, r0, #1
  b dig
  .include "defaults.inc"
