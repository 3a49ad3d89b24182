@ Watchdog 1 on PIOSC while the system clock runs at 80 MHz: LOAD 8000 PIOSC clocks (0.5 ms,
@ 40000 cycles) with INTEN and RESEN, each write after a poll of WDTCTL.WRC. The first time-out
@ interrupts: the handler raises PF1 and masks IRQ 18; the second resets the chip. The second
@ boot (back on 16 MHz) stops at a breakpoint. RESULTS: boots, RESC of boot 1 and 2 (cleared
@ after reading), WDTCTL just after the LOAD write (WRC clear) and after the poll (WRC set).
@ PF3 rises one store before INTEN is set.
  .include "board.inc"
  .equ GPIOF, 0x40025000
  .equ WDT1, 0x40001000
  .equ WDT_LOAD, 0x000
  .equ WDT_CTL, 0x008
  .equ NVIC_DIS0, 0xE000E180

@ r0 = WDT1: waits until no write is in progress.
  .macro wait_wrc
1:
  ldr r1, [r0, #WDT_CTL]
  tst r1, #0x80000000
  beq 1b
  .endm

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r4, =RESULTS
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]
  ldr r0, =SYSCTL
  ldr r1, [r0, #SYSCTL_RESC]
  str r1, [r4, r5, lsl #2]
  movs r1, #0
  str r1, [r0, #SYSCTL_RESC]
  cmp r5, #2
  bne first_boot
  bkpt #0
first_boot:
  clock_80mhz 1
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCWD, SYSCTL_PRWD, 0x02
  ldr r0, =GPIOF
  movs r1, #0x0A
  str r1, [r0, #0x400]
  str r1, [r0, #0x51C]
  ldr r0, =NVIC_EN0
  mov r1, #(1 << 18)
  str r1, [r0]
  ldr r0, =WDT1
  wait_wrc
  ldr r1, =8000
  str r1, [r0, #WDT_LOAD]
  ldr r1, [r0, #WDT_CTL]
  str r1, [r4, #12]         @ WRC clear: the write is in progress
  wait_wrc
  str r1, [r4, #16]
  ldr r2, =GPIOF
  mov r8, r2                @ GPIOF for the handler
  movs r3, #0xFF
  movs r1, #0x03            @ INTEN, RESEN
  b start                   @ a block whose first memory accesses are the two stores
start:
  str r3, [r2, #(0x08 << 2)] @ PF3 high: the start
  str r1, [r0, #WDT_CTL]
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
