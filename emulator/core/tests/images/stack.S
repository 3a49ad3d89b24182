@ Stack depth probes, one per CONFIG value, on a stack that starts at 0x20001000: a leaf
@ function whose push and pop share one block, a frame made and freed with SUB/ADD SP around
@ a store, wide pushes (STMDB, VPUSH, SUB.W, STRD and STR with write-back), and a push after
@ SP got a computed value. The lowest store of each is stated beside it.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  fpu_on
  ldr r1, =0x20001000
  mov sp, r1
  ldr r0, =CONFIG
  ldr r0, [r0]
  cmp r0, #1
  beq frame_case
  cmp r0, #2
  beq wide_case
  cmp r0, #3
  beq computed_case
  bl leaf              @ 16 bytes down
  bkpt #0
frame_case:
  bl frame             @ the store at 200 - 100 + 4 bytes down
  bkpt #0
wide_case:
  bl wide              @ 36 + 32 + 256 + 8 + 4 bytes down
  bkpt #0
computed_case:
  mov r1, sp
  subs r1, #40
  mov sp, r1
  push {r0}            @ 44 bytes down
  pop {r0}
  add sp, #40
  bkpt #0

  .thumb_func
leaf:
  push {r4-r7}
  adds r4, r4, #1
  pop {r4-r7}
  bx lr

  .thumb_func
frame:
  push {lr}
  sub sp, #200
  movs r0, #0
  str r0, [sp, #100]
  add sp, #200
  pop {pc}

  .thumb_func
wide:
  push.w {r4-r11, lr}
  vpush {s0-s7}
  sub.w sp, sp, #256
  strd r0, r1, [sp, #-8]!
  str r2, [sp, #-4]!
  ldr r2, [sp], #4
  ldrd r0, r1, [sp], #8
  add.w sp, sp, #256
  vpop {s0-s7}
  pop.w {r4-r11, pc}
  .include "defaults.inc"
