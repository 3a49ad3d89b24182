@ The LaunchPad start-up that leaves MOSCDIS at its reset value (1): RCC2 with USERCC2 and
@ BYPASS2, the 16 MHz crystal, PWRDN2 cleared, DIV400 and SYSDIV2 2, a poll of PLLLRIS, then
@ BYPASS2 cleared. Boards lock the PLL and run at 80 MHz; RESULTS becomes 1 once past the poll.
  .include "board.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  clock_80mhz 0
  ldr r0, =RESULTS
  movs r1, #1
  str r1, [r0]
  bkpt #0
  .include "board_end.inc"
