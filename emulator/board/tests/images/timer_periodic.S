@ Three timers at three periods, each toggling its own LED pin from its interrupt, at 80 MHz:
@   Timer0A   32-bit periodic, counting down, TAILR 79999:          80000 cycles (1 ms), PF1
@   Timer1A   16-bit periodic, counting down, TAILR 51999, TAPR 1:  104000 cycles (1.3 ms), PF2
@   WTimer0A  32-bit (split wide) periodic, counting up, TAILR 135999: 136000 cycles (1.7 ms), PF3
@ The core sleeps in WFI between interrupts. PF4 rises one store before Timer0A is enabled;
@ that store opens its block, and the handlers reach port F through r8, so that the stores whose
@ cycles the tests check follow only peripheral accesses in their blocks.
  .include "board.inc"
  .equ TIMER1, 0x40031000

@ Configures timer `base` half A: CFG, TAMR, TAILR, TAPR, time-out interrupt on, enabled
@ (with `marker` 1, one store after PF4 rises).
  .macro timer_a base, cfg, tamr, tailr, tapr, marker=0
  ldr r0, =\base
  movs r1, #\cfg
  str r1, [r0, #GPTM_CFG]
  movs r1, #\tamr
  str r1, [r0, #GPTM_TAMR]
  ldr r1, =\tailr
  str r1, [r0, #GPTM_TAILR]
  movs r1, #\tapr
  str r1, [r0, #GPTM_TAPR]
  movs r1, #1
  str r1, [r0, #GPTM_IMR]   @ TATOIM
  .if \marker
  movs r3, #0xFF
  b 2f
2:
  str r3, [r8, #(0x10 << 2)] @ PF4 high: the start
  .endif
  str r1, [r0, #GPTM_CTL]   @ TAEN
  .endm

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  clock_80mhz 1
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, 0x03
  clock_on SYSCTL_RCGCWTIMER, SYSCTL_PRWTIMER, 0x01
  ldr r0, =GPIOF
  mov r8, r0
  gpio_outputs r0, 0x1E     @ PF1-PF4
  ldr r0, =NVIC_EN0
  ldr r1, =(1 << 19) | (1 << 21)
  str r1, [r0]
  ldr r0, =NVIC_EN2
  ldr r1, =(1 << 30)        @ IRQ 94
  str r1, [r0]
  timer_a TIMER0, 0, 0x02, 79999, 0, 1
  timer_a TIMER1, 4, 0x02, 51999, 1
  timer_a WTIMER0, 4, 0x12, 135999, 0
sleep:
  wfi
  b sleep

@ Acknowledges the time-out of timer r0 and toggles the pins in r1 (their DATA alias) of port
@ F (r8).
  .thumb_func
toggle:
  movs r2, #1
  str r2, [r0, #GPTM_ICR]
  ldr r2, [r8, r1]
  eor r2, r2, #0xFF
  str r2, [r8, r1]
  bx lr

  .thumb_func
Irq19_Handler:
  ldr r0, =TIMER0
  movs r1, #(0x02 << 2)
  b toggle
  .thumb_func
Irq21_Handler:
  ldr r0, =TIMER1
  movs r1, #(0x04 << 2)
  b toggle
  .thumb_func
Irq94_Handler:
  ldr r0, =WTIMER0
  movs r1, #(0x08 << 2)
  b toggle
  .include "board_end.inc"
