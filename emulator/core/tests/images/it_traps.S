@ Traps of instructions inside IT blocks, one per CONFIG value. Every case first sets
@ CCR.DIV_0_TRP and CCR.UNALIGN_TRP (or, for the FP cases, leaves CPACR denying CP10/CP11) and
@ enables UsageFault. In each IT block the condition of the trapping instruction passes (it
@ must fault, at its own address) or fails (it must not, and the run ends at a breakpoint with
@ its results in r2-r4). Flags and registers change inside the blocks, so only the state at
@ the instruction itself decides.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r1, =0xE000ED24     @ SHCSR
  mov r2, #0x40000        @ USGFAULTENA
  str r2, [r1]
  ldr r1, =0xE000ED14     @ CCR
  ldr r2, [r1]
  orr r2, r2, #0x18       @ DIV_0_TRP, UNALIGN_TRP
  str r2, [r1]
  isb
  ldr r0, =0x20000200
  ldr r1, =0x44332211
  str r1, [r0]
  ldr r1, =0x88776655
  str r1, [r0, #4]
  ldr r0, =CONFIG
  ldr r0, [r0]
  ldr r1, =cases
  movs r2, #5
  movs r3, #6
  movs r4, #7
  ldr pc, [r1, r0, lsl #2]

  .align 2
cases:
  .word div_passes + 1, div_fails + 1, ldr_passes + 1, ldr_fails + 1
  .word ldrd_passes + 1, ldrd_fails + 1, div_zeroed_inside + 1, div_flags_inside + 1
  .word fp_passes + 1, fp_fails + 1, strh_last_passes + 1, ldm_else_fails + 1
  .word fp_second_passes + 1, undefined_fails + 1, svc_fails + 1

div_passes:                @ 0: 7 / 0, condition passes
  movs r0, #7
  movs r1, #0
  cmp r0, #7
  it eq
  .global div_passes_at
div_passes_at:
  sdiveq r2, r0, r1
  bkpt #0

div_fails:                 @ 1: 7 / 0 in the else arm of a four-instruction block
  movs r0, #7
  movs r1, #0
  cmp r0, #7
  itete eq
  addeq r2, r2, #1         @ r2 = 6
  sdivne r3, r0, r1        @ fails: r3 stays 6
  addeq r4, r4, #1         @ r4 = 8
  udivne r2, r0, r1        @ fails
  bkpt #0

ldr_passes:                @ 2: unaligned LDR, condition passes
  ldr r0, =0x20000201
  cmp r0, #0
  it ne
  .global ldr_passes_at
ldr_passes_at:
  ldrne r2, [r0]
  bkpt #0

ldr_fails:                 @ 3: unaligned LDR, condition fails
  ldr r0, =0x20000201
  cmp r0, #0
  itt eq
  ldreq r2, [r0]
  ldrheq r3, [r0]
  bkpt #0

ldrd_passes:               @ 4: unaligned LDRD (faults whatever CCR says), passes
  ldr r0, =0x20000202
  cmp r0, #0
  itt ne
  addne r4, r4, #1
  .global ldrd_passes_at
ldrd_passes_at:
  ldrdne r2, r3, [r0]
  bkpt #0

ldrd_fails:                @ 5: unaligned LDRD, condition fails
  ldr r0, =0x20000202
  cmp r0, #0
  ite eq
  ldrdeq r2, r3, [r0]
  addne r4, r4, #1         @ r4 = 8
  bkpt #0

div_zeroed_inside:         @ 6: the divisor becomes 0 inside the block, before the divide
  movs r0, #7
  movs r1, #3
  cmp r0, #7
  itt eq
  moveq r1, #0
  .global div_zeroed_at
div_zeroed_at:
  udiveq r2, r0, r1
  bkpt #0

div_flags_inside:          @ 7: a compare inside the block makes the divide's condition fail
  movs r0, #7
  movs r1, #0
  cmp r0, #7
  itt eq
  cmpeq r0, #8             @ Z clear from here on
  sdiveq r2, r0, r1        @ fails
  bkpt #0

fp_passes:                 @ 8: an FP instruction while CPACR denies CP10/CP11, passes
  ldr r1, =0xE000ED14      @ CCR back to its reset value: only the FP check matters here
  movs r2, #0x200
  str r2, [r1]
  isb
  cmp r0, #0               @ r0 = CONFIG, not 0
  it ne
  .global fp_passes_at
fp_passes_at:
  vaddne.f32 s0, s1, s2
  bkpt #0

fp_fails:                  @ 9: the same FP instruction, condition fails
  cmp r0, #0               @ r0 = CONFIG, not 0
  ite eq
  vaddeq.f32 s0, s1, s2
  addne r4, r4, #1         @ r4 = 8
  bkpt #0

strh_last_passes:          @ 10: unaligned STRH as the last instruction of the block
  ldr r0, =0x20000205
  cmp r0, #0
  ittt ne
  addne r2, r2, #1
  addne r3, r3, #1
  .global strh_last_at
strh_last_at:
  strhne r2, [r0]
  bkpt #0

ldm_else_fails:            @ 11: unaligned LDM in the then arm that fails, the else runs
  ldr r0, =0x20000201
  cmp r0, #0
  ite eq
  ldmeq r0, {r2, r3}
  addne r4, r4, #1         @ r4 = 8
  bkpt #0

fp_second_passes:          @ 12: two FP instructions in one block: the first fails, the second
  cmp r0, #0               @ passes and faults
  ite eq
  vaddeq.f32 s0, s1, s2
  .global fp_second_at
fp_second_at:
  vsubne.f32 s0, s1, s2
  bkpt #0

undefined_fails:           @ 13: an undefined instruction whose condition fails is a NOP
  cmp r0, #0
  .hword 0xBF04            @ ITT EQ (encoded: the assembler takes no UDF in an IT block)
  .hword 0x3201            @ ADDEQ r2, #1
  .hword 0xDE00            @ UDFEQ #0
  adds r4, r4, #1          @ r4 = 8
  bkpt #0

svc_fails:                 @ 14: an SVC whose condition fails takes no exception
  cmp r0, #0
  it eq
  svceq #1
  adds r4, r4, #1          @ r4 = 8
  bkpt #0
  .include "defaults.inc"
