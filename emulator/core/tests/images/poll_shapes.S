@ Polling loops as compilers and hand-written drivers shape them, for the exit analysis: each
@ shape_N runs to shape_N_end (the branch back included) with r0 = TESTDEV and r2 = SRAM. The
@ image is only read, never run past reset.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  bkpt #0

  .macro shape n
  .global shape_\n
  .thumb_func
shape_\n:
  .endm
  .macro shape_end n
  .global shape_\n\()_end
shape_\n\()_end:
  .endm

  shape 1                  @ TST with an immediate
  ldr r1, [r0]
  tst r1, #0x10
  bne shape_1
  shape_end 1
  shape 2                  @ a single bit shifted into N
  ldr r1, [r0, #4]
  lsls r1, r1, #27
  bmi shape_2
  shape_end 2
  shape 3                  @ a single bit shifted into C
  ldr r1, [r0]
  lsls r1, r1, #26
  bcs shape_3
  shape_end 3
  shape 4                  @ unoptimised: AND.W, CMP #0
  ldr r1, [r0]
  and r1, r1, #0x20
  cmp r1, #0
  bne shape_4
  shape_end 4
  shape 5                  @ unoptimised: the address from the literal pool
  ldr r3, =0x400F0018
  ldr r3, [r3]
  and r3, r3, #16
  cmp r3, #0
  beq shape_5
  shape_end 5
  shape 6                  @ a byte load
  ldrb r1, [r0, #1]
  tst r1, #2
  beq shape_6
  shape_end 6
  shape 7                  @ a field compared with a value
  ldr r1, [r0]
  ubfx r1, r1, #8, #4
  cmp r1, #3
  bne shape_7
  shape_end 7
  shape 8                  @ the whole word compared
  ldr r1, [r0]
  cmp r1, #5
  bne shape_8
  shape_end 8
  shape 9                  @ two loads, only the first decides
  ldr r1, [r0]
  ldr r2, [r0, #8]
  tst r1, #1
  beq shape_9
  shape_end 9
  shape 10                 @ TST with a register holding the mask
  ldr r1, [r0]
  movs r3, #0x40
  tst r1, r3
  beq shape_10
  shape_end 10
  shape 11                 @ a pointer chase: the second address is not known
  ldr r1, [r0]
  ldr r3, [r1]
  cmp r3, #0
  beq shape_11
  shape_end 11
  shape 12                 @ a flag in SRAM
  ldr r1, [r2, #0x10]
  cmp r1, #0
  beq shape_12
  shape_end 12
  shape 13                 @ a bit shifted right into C
  ldr r1, [r0]
  lsrs r1, r1, #5
  bcc shape_13
  shape_end 13
  shape 14                 @ wide LSLS into N
  ldr r1, [r0]
  lsls.w r1, r1, #30
  bpl.w shape_14
  shape_end 14
  shape 15                 @ an ORR the pass does not follow: both words count whole
  ldr r1, [r0]
  ldr r3, [r0, #4]
  orrs r1, r3
  tst r1, #0x80
  beq shape_15
  shape_end 15
  .ltorg
  .include "defaults.inc"
