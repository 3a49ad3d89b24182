@ Clocks turned on the older way, through the legacy gating words: GPIOF through RCGC2 (then a
@ few instructions of delay, no ready poll), Timer0 through RCGC1 with a poll of PRTIMER, WDT1
@ through RCGC0. PF1 is driven high, Timer0's TAILR written and read back. RESULTS: RCGCGPIO,
@ RCGCTIMER, RCGCWD, RCGC1, TAILR as read back.
  .include "board.inc"
  .equ SYSCTL_RCGC0, 0x100
  .equ SYSCTL_RCGC1, 0x104
  .equ SYSCTL_RCGC2, 0x108
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  ldr r1, [r0, #SYSCTL_RCGC2]
  orr r1, r1, #0x20         @ GPIOF
  str r1, [r0, #SYSCTL_RCGC2]
  ldr r1, [r0, #SYSCTL_RCGC2] @ the customary delay
  nop
  nop
  ldr r1, [r0, #SYSCTL_RCGC1]
  orr r1, r1, #0x10000      @ TIMER0
  str r1, [r0, #SYSCTL_RCGC1]
1:
  ldr r2, [r0, #SYSCTL_PRTIMER]
  tst r2, #0x01
  beq 1b
  ldr r1, [r0, #SYSCTL_RCGC0]
  orr r1, r1, #0x10000000   @ WDT1
  str r1, [r0, #SYSCTL_RCGC0]
  ldr r2, =GPIOF
  gpio_outputs r2, 0x02     @ PF1
  movs r1, #0xFF
  str r1, [r2, #(0x02 << 2)] @ PF1 high
  ldr r2, =TIMER0
  ldr r1, =12345
  str r1, [r2, #GPTM_TAILR]
  ldr r3, =RESULTS
  ldr r1, [r0, #SYSCTL_RCGCGPIO]
  str r1, [r3]
  ldr r1, [r0, #SYSCTL_RCGCTIMER]
  str r1, [r3, #4]
  ldr r1, [r0, #SYSCTL_RCGCWD]
  str r1, [r3, #8]
  ldr r1, [r0, #SYSCTL_RCGC1]
  str r1, [r3, #12]
  ldr r1, [r2, #GPTM_TAILR]
  str r1, [r3, #16]
  bkpt #0
  .include "board_end.inc"
