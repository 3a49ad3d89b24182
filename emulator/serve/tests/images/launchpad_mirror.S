@ A LaunchPad image for the board view: the red LED (PF1) is lit exactly while SW1 (PF4) is
@ held and the blue LED (PF2) exactly while SW2 (PF0, behind the commit lock) is held. Both
@ buttons interrupt on both edges; the handler copies the buttons' levels onto the LEDs (active
@ low: a pressed button reads 0). The pull-ups are enabled; the core sleeps in WFI between edges.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .include "launchpad.inc"
  .equ BUTTONS, 0x11 << 2  @ DATA through the address mask of PF4 and PF0
  .equ LEDS, 0x06 << 2     @ and of PF1 and PF2

  .text
vectors:
  launchpad_vectors 0x20001000

  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  launchpad_port_f
  movs r1, #0x00
  str r1, [r0, #IS]         @ edge-sensitive
  movs r1, #0x11
  str r1, [r0, #IBE]        @ on both edges
  str r1, [r0, #ICR]
  str r1, [r0, #IM]
  launchpad_irq_then_idle

  .type GpioF_Handler, %function
  .thumb_func
GpioF_Handler:
  ldr r0, =GPIOF
  movs r1, #0x11
  str r1, [r0, #ICR]
  ldr r1, [r0, #BUTTONS]
  mvns r1, r1               @ pressed reads 0: invert to "held"
  movs r2, #0
  tst r1, #0x10
  beq 2f
  orr r2, r2, #0x02         @ SW1 held: red
2:
  tst r1, #0x01
  beq 3f
  orr r2, r2, #0x04         @ SW2 held: blue
3:
  str r2, [r0, #LEDS]
  bx lr

  .type IntDefaultHandler, %function
  .thumb_func
IntDefaultHandler:
  b IntDefaultHandler
