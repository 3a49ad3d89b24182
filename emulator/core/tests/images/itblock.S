@ A loop of 10 rounds whose IT block fails its condition in half of them: 73 instructions.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  movs r0, #0
  movs r1, #10
loop:
  cmp r0, #5
  ite lt
  addlt r2, r2, #1
  addge r3, r3, #1
  adds r0, #1
  cmp r0, r1
  bne loop
  bkpt #0
  .include "defaults.inc"
