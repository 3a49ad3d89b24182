@ Traps the core takes that unicorn does not, one per CONFIG value. ARG bit 0 enables the
@ UsageFault (SHCSR.USGFAULTENA); the faulting instructions carry symbols for the stacked PC.
@ Images that do not fault end at a breakpoint with their results in r2-r4. A CCR write is
@ followed by an ISB, as the architecture asks before the new setting must apply.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =ARG
  ldr r0, [r0]
  tst r0, #1
  beq 1f
  ldr r1, =0xE000ED24     @ SHCSR
  mov r2, #0x40000        @ USGFAULTENA
  str r2, [r1]
1:
  ldr r0, =CONFIG
  ldr r0, [r0]
  ldr r1, =cases
  ldr pc, [r1, r0, lsl #2]

  .align 2
cases:
  .word div_trap + 1, div_no_trap + 1, unaligned_trap + 1, unaligned_no_trap + 1
  .word ldrd_unaligned + 1, ldm_unaligned + 1, strd_unaligned + 1, ldrex_unaligned + 1
  .word basepri + 1, div_skipped_in_it + 1, ldrh_unaligned_trap + 1

div_trap:                  @ 0: DIV_0_TRP, then 7 / 0
  ldr r1, =0xE000ED14      @ CCR
  ldr r2, [r1]
  orr r2, r2, #0x10
  str r2, [r1]
  isb
  movs r0, #7
  movs r1, #0
  movs r2, #5
  .global div_instruction
div_instruction:
  sdiv r2, r0, r1
  movs r3, #1
  bkpt #0

div_no_trap:               @ 1: 7 / 0 with the trap off gives 0
  movs r0, #7
  movs r1, #0
  movs r2, #5
  udiv r2, r0, r1
  bkpt #0

unaligned_trap:            @ 2: UNALIGN_TRP, then an unaligned LDR
  ldr r1, =0xE000ED14
  ldr r2, [r1]
  orr r2, r2, #0x08
  str r2, [r1]
  isb
  ldr r0, =0x20000101
  movs r2, #5
  .global unaligned_ldr
unaligned_ldr:
  ldr r2, [r0]
  movs r3, #1
  bkpt #0

unaligned_no_trap:         @ 3: the same LDR with the trap off reads the bytes
  ldr r0, =0x20000200
  ldr r1, =0x44332211
  str r1, [r0]
  ldr r1, =0x88776655
  str r1, [r0, #4]
  ldr r2, [r0, #1]
  bkpt #0

ldrd_unaligned:            @ 4: LDRD needs word alignment whatever CCR says
  ldr r0, =0x20000202
  .global ldrd_instruction
ldrd_instruction:
  ldrd r2, r3, [r0]
  bkpt #0

ldm_unaligned:             @ 5: LDM likewise
  ldr r0, =0x20000201
  .global ldm_instruction
ldm_instruction:
  ldm r0, {r2, r3}
  bkpt #0

strd_unaligned:            @ 6: STRD likewise; memory stays as it was
  ldr r0, =0x20000206
  movs r2, #0x55
  movs r3, #0x66
  .global strd_instruction
strd_instruction:
  strd r2, r3, [r0]
  bkpt #0

ldrex_unaligned:           @ 7: LDREX likewise
  ldr r0, =0x20000202
  .global ldrex_instruction
ldrex_instruction:
  ldrex r2, [r0]
  bkpt #0

basepri:                   @ 8: BASEPRI keeps the 3 implemented bits
  movs r0, #0x7F
  msr basepri, r0
  mrs r2, basepri          @ 0x60
  movs r0, #0x1F
  msr basepri_max, r0      @ masks to 0: no change
  mrs r3, basepri          @ 0x60
  movs r0, #0x5F
  msr basepri_max, r0      @ 0x40 is higher priority: taken
  mrs r4, basepri          @ 0x40
  bkpt #0

div_skipped_in_it:         @ 9: a divide whose condition fails does not trap
  ldr r1, =0xE000ED14
  ldr r2, [r1]
  orr r2, r2, #0x10
  str r2, [r1]
  isb
  movs r0, #7
  movs r1, #0
  movs r2, #5
  cmp r0, #7
  it ne
  sdivne r2, r0, r1
  bkpt #0

ldrh_unaligned_trap:       @ 10: UNALIGN_TRP, then an unaligned LDRH (register offset)
  ldr r1, =0xE000ED14
  ldr r2, [r1]
  orr r2, r2, #0x08
  str r2, [r1]
  isb
  ldr r0, =0x20000200
  movs r1, #3
  .global ldrh_instruction
ldrh_instruction:
  ldrh r2, [r0, r1]
  bkpt #0
  .include "defaults.inc"
