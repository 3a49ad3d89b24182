@ Watchdog 1 on PIOSC while the system clock runs at 80 MHz: LOAD 8000 PIOSC clocks (0.5 ms,
@ 40000 cycles) with INTEN and RESEN, each write after a poll of WDTCTL.WRC. The first time-out
@ interrupts: the handler raises PF1 and masks IRQ 18; the second resets the chip. The second
@ boot (back on 16 MHz) stops at a breakpoint. RESULTS: boots, RESC of boot 1 and 2 (cleared
@ after reading), WDTCTL just after the LOAD write (WRC clear) and after the poll (WRC set).
@ PF3 rises one store before INTEN is set.
  .include "board.inc"
  .include "watchdog.inc"
  .equ WDT1, 0x40001000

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
  count_boot_stop_at_second
  clock_80mhz 1
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCWD, SYSCTL_PRWD, 0x02
  port_f_and_irq18
  ldr r0, =WDT1
  wait_wrc
  ldr r1, =8000
  str r1, [r0, #WDT_LOAD]
  ldr r1, [r0, #WDT_CTL]
  str r1, [r4, #12]         @ WRC clear: the write is in progress
  wait_wrc
  str r1, [r4, #16]
  start_watchdog
sleep:
  wfi
  b sleep

  first_timeout_handler
  .include "board_end.inc"
