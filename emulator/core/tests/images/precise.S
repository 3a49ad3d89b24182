@ One synchronous fault per CONFIG value, each in the middle of one straight-line block: an
@ instruction before it stores 1 to RESULTS+4 and sets r6, the faulting instruction carries a
@ symbol, and after it the block stores r2 to RESULTS and sets r5 to 1. On the core nothing
@ after the faulting instruction runs (for a buffered store, nothing after the store). The
@ fault escalates to HardFault and parks in IntDefaultHandler.
  .include "vectors.inc"
  .equ UNMAPPED, 0x60000000
  .equ HOLE, 0x400E0000          @ peripheral region, no device
  .equ TESTDEV_ALIAS, 0x43E0000C @ bit-band alias of TESTDEV+0x000, bit 3
  .equ SRAM_ALIAS_OUT, 0x22100000 @ alias of 0x20008000, past the end of SRAM
  .equ CLOCKS, 0x400FE000        @ the test board's clock control: word 0 bit 0 clocks TESTDEV
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r4, =RESULTS
  movs r2, #0x77
  movs r5, #0
  movs r6, #0
  ldr r0, =CONFIG
  ldr r0, [r0]
  ldr r1, =cases
  ldr pc, [r1, r0, lsl #2]

  .align 2
cases:
  .word unclocked_load_case + 1, unclocked_store_case + 1, hole_load_case + 1
  .word hole_store_case + 1, unmapped_load_case + 1, unmapped_store_case + 1
  .word flash_store_case + 1, fp_case + 1, alias_unclocked_case + 1
  .word sram_alias_case + 1, gated_case + 1, it_load_case + 1
  .word fp_load_case + 1, fp_status_case + 1, fp_push_case + 1, fp_move_case + 1

@ The prefix every case starts with: runs before the faulting instruction.
  .macro before
  movs r6, #1
  str r6, [r4, #4]
  .endm
@ What must not run after it.
  .macro after
  str r2, [r4]
  movs r5, #1
  bkpt #0
  .endm

unclocked_load_case:       @ 0: load from a device whose clock is off
  ldr r0, =TESTDEV
  before
  .global unclocked_load
unclocked_load:
  ldr r1, [r0, #12]
  after

unclocked_store_case:      @ 1: store to a device whose clock is off (buffered: imprecise)
  ldr r0, =TESTDEV
  before
  .global unclocked_store
unclocked_store:
  str r2, [r0, #12]
  .global after_unclocked_store
after_unclocked_store:
  after

hole_load_case:            @ 2: load from the peripheral region where no device answers
  ldr r0, =HOLE
  before
  .global hole_load
hole_load:
  ldr r1, [r0, #8]
  after

hole_store_case:           @ 3: store there (buffered: imprecise)
  ldr r0, =HOLE
  before
  .global hole_store
hole_store:
  str r2, [r0, #8]
  .global after_hole_store
after_hole_store:
  after

unmapped_load_case:        @ 4: load from an address nothing is mapped at
  ldr r0, =UNMAPPED
  before
  .global unmapped_load
unmapped_load:
  ldr r1, [r0, #4]
  after

unmapped_store_case:       @ 5: store there
  ldr r0, =UNMAPPED
  before
  .global unmapped_store
unmapped_store:
  str r2, [r0, #4]
  after

flash_store_case:          @ 6: store to flash
  ldr r0, =0x100
  before
  .global flash_store
flash_store:
  str r2, [r0]
  after

fp_case:                   @ 7: FP instruction while CPACR denies CP10/CP11
  before
  .global fp_denied
fp_denied:
  vadd.f32 s0, s0, s1
  after

alias_unclocked_case:      @ 8: bit-band alias load of a device whose clock is off
  ldr r0, =TESTDEV_ALIAS
  before
  .global alias_load
alias_load:
  ldr r1, [r0]
  after

sram_alias_case:           @ 9: bit-band alias load past the end of SRAM
  ldr r0, =SRAM_ALIAS_OUT
  before
  .global sram_alias_load
sram_alias_load:
  ldr r1, [r0]
  after

gated_case:                @ 10: a load from the device, its clock turned off, a load again
  ldr r0, =TESTDEV
  ldr r3, =CLOCKS
  ldr r1, [r0, #12]
  movs r1, #0
  str r1, [r3]
  before
  .global gated_load
gated_load:
  ldr r1, [r0, #12]
  after

it_load_case:              @ 11: the faulting load is the first of two in an IT block
  ldr r0, =TESTDEV
  before
  cmp r6, #1
  itt eq
  .global it_load
it_load:
  ldreq r1, [r0, #12]
  moveq r5, #1
  str r2, [r4]
  bkpt #0

fp_load_case:              @ 12: FP load while CPACR denies
  before
  .global fp_load
fp_load:
  vldr s2, [r4, #8]
  after

fp_status_case:            @ 13: FPSCR read while CPACR denies
  before
  .global fp_status
fp_status:
  vmrs r1, fpscr
  after

fp_push_case:              @ 14: FP push while CPACR denies
  before
  .global fp_push
fp_push:
  vpush {s4}
  after

fp_move_case:              @ 15: core to FP register move while CPACR denies
  before
  .global fp_move
fp_move:
  vmov s3, r2
  after

  .ltorg
  .include "defaults.inc"
