@ Port F through its AHB aperture (GPIOHBCTL bit 5): PF1 driven high through 0x4005D000, DATA
@ and DIR read back there, then the port back on APB, where DIR reads what the AHB write left:
@ one model behind both apertures. RESULTS: AHB DATA, AHB DIR, APB DIR.
  .include "board.inc"
  .equ GPIOF_APB, 0x40025000
  .equ GPIOF_AHB, 0x4005D000
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =SYSCTL
  clock_on SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 0x20
  ldr r1, [r0, #SYSCTL_GPIOHBCTL]
  orr r1, r1, #0x20
  str r1, [r0, #SYSCTL_GPIOHBCTL]
  ldr r2, =GPIOF_AHB
  gpio_outputs r2, 0x02     @ PF1
  movs r1, #0xFF
  str r1, [r2, #(0x02 << 2)] @ PF1 high
  ldr r3, =RESULTS
  ldr r1, [r2, #0x3FC]
  str r1, [r3]
  ldr r1, [r2, #GPIO_DIR]
  str r1, [r3, #4]
  ldr r1, [r0, #SYSCTL_GPIOHBCTL]
  bic r1, r1, #0x20
  str r1, [r0, #SYSCTL_GPIOHBCTL]
  ldr r2, =GPIOF_APB
  ldr r1, [r2, #GPIO_DIR]
  str r1, [r3, #8]
  bkpt #0
  .include "board_end.inc"
