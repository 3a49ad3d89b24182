@ System reset requests: every boot counts itself in RESULTS (SRAM keeps it across resets),
@ leaves state a reset must clear (SysTick running, PRIMASK set, PendSV pending, the process
@ stack selected), then writes AIRCR with SYSRESETREQ. The third boot stops at a breakpoint.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =RESULTS
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  ldr r2, =0xE000E010
  ldr r3, [r2]
  str r3, [r0, #4]        @ STCTRL as this boot found it
  mrs r3, control
  str r3, [r0, #8]        @ CONTROL as this boot found it
  cmp r1, #3
  bne again
  bkpt #0
again:
  ldr r3, =999
  str r3, [r2, #4]        @ STRELOAD
  movs r3, #7
  str r3, [r2]            @ SysTick on with its interrupt
  cpsid i
  ldr r3, =0xE000ED04
  mov r4, #0x10000000
  str r4, [r3]            @ PendSV pending (held off by PRIMASK)
  ldr r3, =0x20004000
  msr psp, r3
  movs r3, #2
  msr control, r3         @ thread mode on the process stack
  isb
  ldr r3, =0xE000ED0C
  ldr r4, =0x05FA0004     @ VECTKEY, SYSRESETREQ
  str r4, [r3]
  dsb
  b .
  .include "defaults.inc"
