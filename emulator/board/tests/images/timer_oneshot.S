@ A one-shot with a match on the B side of Timer2 (16-bit split, counting down), at 80 MHz:
@ TBILR 39999 and TBMATCHR 9999 with TBMIE: the count passes 9999 30000 cycles after the start
@ (the match) and reaches 0 9999 cycles later (the single time-out). PF3 goes high one store
@ before the timer starts; the handler raises PF1 on the match and PF2 on the time-out, by the
@ same instructions for both. Those stores open their blocks or follow only peripheral
@ accesses in them (the handler reaches Timer2 and port F through r8 and r9), so each store's
@ cycle is its place in the block.
  .include "board.inc"
  .equ TIMER2, 0x40032000
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  clock_80mhz 1
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, 0x04
  ldr r0, =GPIOF
  gpio_outputs r0, 0x0E     @ PF1-PF3
  ldr r0, =NVIC_EN0
  ldr r1, =(1 << 24)        @ Timer2B
  str r1, [r0]
  ldr r0, =TIMER2
  movs r1, #4
  str r1, [r0, #0x000]      @ CFG: two 16-bit halves
  movs r1, #0x21
  str r1, [r0, #0x008]      @ TBMR: one-shot, TBMIE
  ldr r1, =39999
  str r1, [r0, #0x02C]      @ TBILR
  ldr r1, =9999
  str r1, [r0, #0x034]      @ TBMATCHR
  ldr r1, =0x0900
  str r1, [r0, #0x018]      @ IMR: TBTOIM, TBMIM
  ldr r2, =GPIOF
  mov r8, r0                @ Timer2 and port F for the handler
  mov r9, r2
  movs r3, #0xFF
  movs r1, #0x100
  b start
start:
  str r3, [r2, #(0x08 << 2)] @ PF3 high: the start
  str r1, [r0, #0x00C]      @ CTL: TBEN
sleep:
  wfi
  b sleep

  .thumb_func
Irq24_Handler:
  ldr r1, [r8, #0x020]      @ MIS
  str r1, [r8, #0x024]      @ ICR
  movs r3, #0xFF
  tst r1, #0x0800           @ TBMMIS
  ite ne
  movne r2, #(0x02 << 2)    @ PF1: the match
  moveq r2, #(0x04 << 2)    @ PF2: the time-out
  str r3, [r9, r2]          @ the eighth instruction
  bx lr
  .include "board_end.inc"
