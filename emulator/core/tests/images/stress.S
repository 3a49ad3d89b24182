@ Checksum loop for the exception-return stress test. CONFIG bit 0: the loop also uses the FPU
@ (extended frames); bit 1: the thread runs on PSP; bit 2: the thread's SP is 4 off 8-byte
@ alignment. Registers, flags, GE bits and FP state stay live across block boundaries (the
@ `b 1f` lines), where interrupts are taken. IRQ 1 has a higher priority than IRQ 0 and nests.
@ RESULTS: the checksum registers, S2/S14/S15, FPSCR, APSR, then the thread's SP and xPSR.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  fpu_on
  ldr r0, =0xE000E400
  ldr r1, =0x00002040    @ IRQ 0 at 0x40, IRQ 1 at 0x20
  str r1, [r0]
  ldr r0, =0xE000E100
  movs r1, #3
  str r1, [r0]
  ldr r7, =CONFIG
  ldr r7, [r7]
  tst r7, #2
  beq on_msp
  ldr r0, =0x20006000
  tst r7, #4
  it ne
  subne r0, r0, #4
  msr psp, r0
  movs r0, #2
  msr control, r0
  isb
  b start
on_msp:
  tst r7, #4
  it ne
  subne sp, sp, #4
start:
  ldr r4, =ARG
  ldr r4, [r4]
  movs r5, #1
  movs r6, #2
  mov r8, #3
  tst r7, #1
  beq loop
  movs r0, #0
  vmov s2, r0
  vmov s14, r0
loop:
  adds r0, r5, r4
  adcs r1, r0, r6
  b 1f
1:
  adcs r2, r1, r5
  eor r2, r2, r5, ror #7
  mov r12, r2
  cmp r12, r6
  b 1f
1:
  ite hi
  addhi r3, r12, #3
  subls r3, r12, #5
  uadd8 lr, r3, r0
  b 1f
1:
  sel r1, lr, r2
  add r5, r5, r1
  eor r6, r6, r5, lsl #3
  add r6, r6, r3
  add r8, r8, r12
  add r8, r8, lr
  tst r7, #1
  beq 3f
  vmov s0, r4
  vcvt.f32.u32 s1, s0
  vadd.f32 s2, s2, s1
  vmul.f32 s3, s1, s1
  b 1f
1:
  vadd.f32 s14, s14, s3
  vdiv.f32 s15, s3, s2
  vcmp.f32 s14, s15
  b 1f
1:
  vmrs APSR_nzcv, fpscr
  it gt
  addgt r6, r6, #1
  vmov r0, s15
  eor r5, r5, r0
3:
  subs r4, #1
  bne loop
  ldr r0, =RESULTS
  stm r0!, {r1, r2, r3, r5, r6, r8, r12, lr}
  vmov r1, s2
  vmov r2, s14
  vmov r3, s15
  stm r0!, {r1, r2, r3}
  vmrs r1, fpscr
  mrs r2, apsr
  mov r3, sp             @ a frame's alignment pad not undone leaves SP 4 bytes off
  mrs r4, xpsr
  stm r0!, {r1, r2, r3, r4}
  bkpt #0

@ Both handlers clobber every caller-saved register, the flags, the GE bits and, when the FPU
@ is in use, S0-S15 and FPSCR; IRQ 0 also spins a little so that IRQ 1 can nest in it.
  .thumb_func
  .global Irq0_Handler
Irq0_Handler:
  push {r4, lr}
  ldr r0, =TESTDEV
  str r0, [r0, #4]       @ drop line 0
  count_at RESULTS+0x40
  movs r4, #8
spin:
  subs r4, #1
  b 1f
1:
  bne spin
  bl clobber
  pop {r4, pc}

  .thumb_func
  .global Irq1_Handler
Irq1_Handler:
  ldr r0, =TESTDEV
  str r0, [r0, #8]       @ drop line 1
  count_at RESULTS+0x44
  mov r12, lr
  bl clobber
  bx r12

  .thumb_func
clobber:
  ldr r0, =0x5A5A5A5A
  mvn r1, r0
  uadd8 r2, r0, r1
  adds r3, r0, r0
  ldr r2, =CONFIG
  ldr r2, [r2]
  tst r2, #1
  beq 2f
  vmov s0, r0
  vmov s1, r1
  vmov s2, r0
  vmov s3, r1
  vmov s14, r0
  vmov s15, r1
  ldr r2, =0x00C00000
  vmsr fpscr, r2
  vcmp.f32 s0, s1
2:
  movs r2, #0
  cmp r2, #1
  bx lr
  .include "defaults.inc"
