@ Two straight-line blocks that mix accesses which never reach a peripheral (literal-pool
@ loads, PUSH, loads and stores through SP) and an SRAM store through a register with two
@ adjacent stores to the test device; the tests check the cycle each device store is stamped.
@ Cycle of each instruction from reset in the right-hand column.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =TESTDEV          @  0 literal
  ldr.w r1, =RESULTS        @  1 literal (wide)
  push {r4, lr}             @  2 stack
  str r0, [sp, #4]          @  3 stack
  ldr.w r4, [sp, #4]        @  4 stack (wide)
  movs r2, #5               @  5
  str r2, [r0, #0xC]        @  6 TESTDEV DATA
  str r2, [r0, #0x4]        @  7 TESTDEV ACK0
  b second                  @  8, 9 (taken)
second:
  ldr r3, =0x12345678       @ 10 literal
  stmdb sp!, {r2, r3}       @ 11 stack (wide push)
  str r2, [r1]              @ 12 SRAM through a register
  str r3, [r0, #0xC]        @ 13 TESTDEV DATA
  str r3, [r0, #0x8]        @ 14 TESTDEV ACK1
  bkpt #0
  .ltorg
  .include "defaults.inc"
