@ Benchmark image for tools/clock-change-bench.sh: a guest that changes its clock all the time.
@ It runs from PIOSC with the PLL bypassed and rewrites RCC every ten instructions, switching
@ between 16 MHz (no divider) and 8 MHz (SYSDIV /2), so that every write is a new frequency.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .text                   @ the vector table leads the code at address 0
  .word 0x20008000
  .word Reset_Handler
  .rept 14
  .word Spin
  .endr
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x400FE060     @ RCC
  ldr r1, =0x078E3AD1     @ the reset value: PIOSC, no divider
  ldr r2, =0x00CE3AD1     @ USESYSDIV with SYSDIV 1: PIOSC / 2
Toggle:
  str r1, [r0]
  .rept 8
  nop
  .endr
  str r2, [r0]
  .rept 8
  nop
  .endr
  b Toggle
  .thumb_func
Spin:
  b Spin
