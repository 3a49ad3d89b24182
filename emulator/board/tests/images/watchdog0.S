@ Watchdog 0 on the 16 MHz of reset: LOAD 16000 (1 ms) with INTEN and RESEN, then locked. The
@ first time-out interrupts (IRQ 18): the handler raises PF1 and masks IRQ 18 without feeding
@ the watchdog, so the second time-out resets the chip. Each boot counts itself in RESULTS and
@ leaves RESC as it found it in RESULTS + 4 x boot, then clears RESC; the second boot stops at a
@ breakpoint. PF3 rises one store before INTEN is set. RESULTS + 12: WDTLOCK after locking.
  .include "board.inc"
  .equ GPIOF, 0x40025000
  .equ WDT0, 0x40000000
  .equ WDT_LOAD, 0x000
  .equ WDT_CTL, 0x008
  .equ WDT_LOCK, 0xC00
  .equ NVIC_DIS0, 0xE000E180
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r4, =RESULTS
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]              @ boots so far (SRAM survives the reset)
  ldr r0, =SYSCTL
  ldr r1, [r0, #SYSCTL_RESC]
  str r1, [r4, r5, lsl #2]  @ RESC as this boot found it
  movs r1, #0
  str r1, [r0, #SYSCTL_RESC]
  cmp r5, #2
  bne first_boot
  bkpt #0
first_boot:
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCWD, SYSCTL_PRWD, 0x01
  ldr r0, =GPIOF
  movs r1, #0x0A
  str r1, [r0, #0x400]      @ DIR: PF1, PF3
  str r1, [r0, #0x51C]      @ DEN
  ldr r0, =NVIC_EN0
  mov r1, #(1 << 18)
  str r1, [r0]
  ldr r0, =WDT0
  ldr r1, =16000
  str r1, [r0, #WDT_LOAD]
  ldr r2, =GPIOF
  mov r8, r2                @ GPIOF for the handler
  movs r3, #0xFF
  movs r1, #0x03            @ INTEN, RESEN
  b start                   @ a block whose first memory accesses are the two stores
start:
  str r3, [r2, #(0x08 << 2)] @ PF3 high: the start
  str r1, [r0, #WDT_CTL]
  movs r1, #0
  str r1, [r0, #WDT_LOCK]   @ any value but the key locks
  ldr r1, [r0, #WDT_LOCK]
  str r1, [r4, #12]
sleep:
  wfi
  b sleep

  .thumb_func
Irq18_Handler:
  movs r1, #0xFF
  str r1, [r8, #(0x02 << 2)] @ PF1 high: the first time-out (2nd instruction)
  ldr r0, =NVIC_DIS0
  mov r1, #(1 << 18)
  str r1, [r0]              @ no more interrupts; the watchdog is not fed
  bx lr
  .include "board_end.inc"
