@ Timer0A periodic, 32-bit, counting down from 9999 (10000 cycles a period at 16 MHz), with a
@ match at 9990 (nine cycles into each period) and both interrupts on, while the thread keeps
@ the core busy in blocks of 100 cycles that cannot be skipped. The handler counts time-outs at
@ RESULTS and matches at RESULTS + 4.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, 0x1
  ldr r0, =TIMER0
  movs r1, #0
  str r1, [r0, #0x000]      @ CFG: 32-bit
  movs r1, #0x22
  str r1, [r0, #0x004]      @ TAMR: periodic, match interrupt on
  ldr r1, =9999
  str r1, [r0, #0x028]      @ TAILR
  ldr r1, =9990
  str r1, [r0, #0x030]      @ TAMATCHR
  movs r1, #0x11
  str r1, [r0, #0x018]      @ IMR: TATOIM, TAMIM
  ldr r1, =NVIC_EN0
  mov r2, #(1 << 19)        @ IRQ 19: Timer0A
  str r2, [r1]
  movs r1, #1
  str r1, [r0, #0x00C]      @ CTL: TAEN
  busy_forever RESULTS+0x80, 97

  .thumb_func
  .global Irq19_Handler
Irq19_Handler:
  ldr r0, =TIMER0
  ldr r1, [r0, #0x020]      @ MIS
  str r1, [r0, #0x024]      @ ICR
  ldr r2, =RESULTS
  tst r1, #0x01
  beq 1f
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
1:
  tst r1, #0x10
  beq 2f
  ldr r3, [r2, #4]
  adds r3, #1
  str r3, [r2, #4]
2:
  bx lr
  .include "board_end.inc"
