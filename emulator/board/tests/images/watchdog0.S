@ Watchdog 0 on the 16 MHz of reset: LOAD 16000 (1 ms) with INTEN and RESEN, then locked. The
@ first time-out interrupts (IRQ 18): the handler raises PF1 and masks IRQ 18 without feeding
@ the watchdog, so the second time-out resets the chip. Each boot counts itself in RESULTS and
@ leaves RESC as it found it in RESULTS + 4 x boot, then clears RESC; the second boot stops at a
@ breakpoint. PF3 rises one store before INTEN is set. RESULTS + 12: WDTLOCK after locking.
  .include "board.inc"
  .include "watchdog.inc"
  .equ WDT0, 0x40000000
  .equ WDT_LOCK, 0xC00
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  count_boot_stop_at_second
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  clock_on SYSCTL_RCGCWD, SYSCTL_PRWD, 0x01
  port_f_and_irq18
  ldr r0, =WDT0
  ldr r1, =16000
  str r1, [r0, #WDT_LOAD]
  start_watchdog
  movs r1, #0
  str r1, [r0, #WDT_LOCK]   @ any value but the key locks
  ldr r1, [r0, #WDT_LOCK]
  str r1, [r4, #12]
sleep:
  wfi
  b sleep

  first_timeout_handler
  .include "board_end.inc"
