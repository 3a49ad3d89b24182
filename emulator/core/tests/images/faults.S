@ One fault per CONFIG value; every fault ends parked in FaultISR or IntDefaultHandler
@ (8 and 11 end at a breakpoint).
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =CONFIG
  ldr r0, [r0]
  cmp r0, #0
  beq fp_denied
  cmp r0, #1
  beq flash_write
  cmp r0, #2
  beq device_read
  cmp r0, #3
  beq hole_read
  cmp r0, #4
  beq svc_call
  cmp r0, #5
  beq pendsv
  cmp r0, #6
  beq undefined
  cmp r0, #7
  beq double_fault
  cmp r0, #8
  beq fp_allowed
  cmp r0, #9
  beq breakpoint
  cmp r0, #10
  beq erased_jump
  cmp r0, #11
  beq erased_read
  b .

fp_denied:
  movs r5, #42
  .global fp_instruction
fp_instruction:
  vadd.f32 s0, s0, s1
  movs r6, #1
  bkpt #0

flash_write:
  ldr r0, =0x100
  str r1, [r0]
  movs r6, #1
  bkpt #0

device_read:
  ldr r0, =TESTDEV
  ldr r1, [r0, #12]
  bkpt #0

hole_read:
  ldr r0, =0x400E0000
  ldr r1, [r0]
  bkpt #0

svc_call:
  svc #3
  bkpt #0

pendsv:
  ldr r0, =0xE000ED04
  mov r1, #0x10000000
  str r1, [r0]
  dsb
  isb
  bkpt #0

  .global undefined_instruction
undefined:
undefined_instruction:
  udf #0
  bkpt #0

double_fault:
  ldr r0, =CONFIG
  movs r1, #17
  str r1, [r0]          @ HardFault_Handler sees 17: it faults again
  ldr r0, =0x200
  str r1, [r0]
  bkpt #0

fp_allowed:
  fpu_on
  vmov s0, r0
  vadd.f32 s0, s0, s0
  movs r6, #1
  bkpt #0

breakpoint:
  bkpt #1
  b .

  .equ ERASED, 0x30000     @ flash the image does not program
erased_jump:
  ldr r0, =ERASED + 1
  bx r0

erased_read:
  ldr r0, =ERASED
  ldr r6, [r0]
  bkpt #0

  .thumb_func
  .global HardFault_Handler
HardFault_Handler:
  ldr r0, =CONFIG
  ldr r0, [r0]
  cmp r0, #17
  bne FaultISR
  ldr r0, =0x300
  str r0, [r0]          @ a fault inside HardFault: lockup
  b FaultISR
  .include "defaults.inc"
