@ Timer0A and WTimer0A stopped by their clock gates while they count, at the 16 MHz of reset:
@   Timer0A   32-bit periodic, counting down, TAILR 9999 (10000 cycles); its time-out interrupt
@             toggles PF1 and counts itself in RESULTS + 16
@   WTimer0A  32-bit (split wide) periodic, counting down from TAILR 0xFFFFFFFF, no interrupt
@ The second time-out's handler reads TAV of both, turns both clocks off (RCGCTIMER and
@ RCGCWTIMER bit 0), spins 60000 cycles, turns them on again, waits for PRTIMER and PRWTIMER,
@ and reads both TAV again: RESULTS + 0/4 before, + 8/12 after. PF2 rises one store before the
@ reads ahead of the gating and falls one store before the clocks come back; PF3 rises one store
@ before the reads after. Those stores open their blocks and are followed only by peripheral
@ accesses (port F, SYSCTL and the timers are reached through r8-r11), so each access's cycle
@ is its place in the block.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, 0x01
  clock_on SYSCTL_RCGCWTIMER, SYSCTL_PRWTIMER, 0x01
  mov r9, r0
  ldr r0, =GPIOF
  mov r8, r0
  gpio_outputs r0, 0x0E     @ PF1-PF3
  ldr r0, =TIMER0
  mov r10, r0
  ldr r0, =WTIMER0
  mov r11, r0
  ldr r0, =NVIC_EN0
  ldr r1, =(1 << 19)        @ Timer0A
  str r1, [r0]
  movs r1, #4
  str r1, [r11, #GPTM_CFG]  @ WTimer0: two 32-bit halves
  movs r1, #0x02
  str r1, [r11, #GPTM_TAMR] @ periodic, down
  mov r1, #0xFFFFFFFF
  str r1, [r11, #GPTM_TAILR]
  movs r1, #1
  str r1, [r11, #GPTM_CTL]  @ TAEN
  movs r1, #0
  str r1, [r10, #GPTM_CFG]  @ Timer0: one 32-bit timer
  movs r1, #0x02
  str r1, [r10, #GPTM_TAMR] @ periodic, down
  ldr r1, =9999
  str r1, [r10, #GPTM_TAILR]
  movs r1, #1
  str r1, [r10, #GPTM_IMR]  @ TATOIM
  str r1, [r10, #GPTM_CTL]  @ TAEN
sleep:
  wfi
  b sleep

  .thumb_func
Irq19_Handler:
  movs r2, #1
  str r2, [r10, #GPTM_ICR]
  ldr r2, [r8, #(0x02 << 2)]
  eor r2, r2, #0xFF
  str r2, [r8, #(0x02 << 2)] @ PF1 toggled: the time-out (fifth instruction)
  ldr r4, =RESULTS
  ldr r5, [r4, #16]
  adds r5, #1
  str r5, [r4, #16]         @ time-outs so far
  cmp r5, #2
  bne done
  ldr r0, [r9, #SYSCTL_RCGCTIMER]
  bic r0, r0, #1
  ldr r1, [r9, #SYSCTL_RCGCWTIMER]
  bic r1, r1, #1
  movs r3, #0xFF
  b off
off:
  str r3, [r8, #(0x04 << 2)] @ PF2 high: p
  ldr r6, [r10, #GPTM_TAV]   @ p + 1
  ldr r7, [r11, #GPTM_TAV]   @ p + 2
  str r0, [r9, #SYSCTL_RCGCTIMER]  @ p + 3: Timer0 stops
  str r1, [r9, #SYSCTL_RCGCWTIMER] @ p + 4: WTimer0 stops
  str r6, [r4]
  str r7, [r4, #4]
  ldr r2, =20000
spin:
  subs r2, #1
  bne spin                  @ 3 cycles a round: 60000 cycles with both clocks off
  orr r0, r0, #1
  orr r1, r1, #1
  movs r3, #0
  b on
on:
  str r3, [r8, #(0x04 << 2)] @ PF2 low: q
  str r0, [r9, #SYSCTL_RCGCTIMER]  @ q + 1: Timer0 counts again
  str r1, [r9, #SYSCTL_RCGCWTIMER] @ q + 2: WTimer0 counts again
ready:
  ldr r2, [r9, #SYSCTL_PRTIMER]
  ldr r3, [r9, #SYSCTL_PRWTIMER]
  and r2, r2, r3
  tst r2, #1
  beq ready
  movs r3, #0xFF
  b after
after:
  str r3, [r8, #(0x08 << 2)] @ PF3 high: r
  ldr r6, [r10, #GPTM_TAV]   @ r + 1
  ldr r7, [r11, #GPTM_TAV]   @ r + 2
  str r6, [r4, #8]
  str r7, [r4, #12]
done:
  bx lr
  .include "board_end.inc"
