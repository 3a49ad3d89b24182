@ Bit-band aliases: bits of the SRAM byte at 0x20000300 and of the test device's DATA register
@ (0x400F000C) set, cleared and read through their alias words; results in r2-r7.
  .include "vectors.inc"
  .equ SRAM_BYTE_ALIAS, 0x22000000 + 0x300 * 32
  .equ DATA_ALIAS, 0x42000000 + 0xF000C * 32
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SRAM_BYTE_ALIAS
  movs r1, #1
  str r1, [r0, #3 * 4]     @ set bit 3 of 0x20000300
  ldr r1, =0x20000300
  ldrb r2, [r1]            @ 0x08
  ldr r3, [r0, #3 * 4]     @ 1
  ldr r4, [r0, #2 * 4]     @ 0
  movs r1, #0
  str r1, [r0, #3 * 4]     @ clear it again
  movs r1, #1
  str r1, [r0, #32]        @ bit 0 of 0x20000301
  ldr r1, =0x20000300
  ldr r5, [r1]             @ 0x100
  ldr r0, =DATA_ALIAS
  movs r1, #1
  str r1, [r0, #5 * 4]     @ DATA bit 5
  str r1, [r0, #1 * 4]     @ DATA bit 1, read-modify-write keeps bit 5
  ldr r6, [r0, #5 * 4]     @ 1
  ldr r7, [r0, #4 * 4]     @ 0
  bkpt #0
  .include "defaults.inc"
