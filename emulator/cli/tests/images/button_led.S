@ A LaunchPad button-and-LED image: SW1 (PF4) on a falling-edge interrupt toggles the red LED
@ (PF1); SW2 (PF0, behind the commit lock) on a level interrupt lights the green LED (PF3) while
@ it is held: the handler flips the sensed level each time, low (pressed) then high (let go).
@ Both buttons need the pull-ups the image enables. Runs at the 16 MHz of reset.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .include "launchpad.inc"
  .equ RED, 0x02 << 2     @ DATA through the address mask of PF1
  .equ GREEN, 0x08 << 2   @ and of PF3

  .section .vectors, "a"
  launchpad_vectors 0x20008000

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  launchpad_port_f
  movs r1, #0x01
  str r1, [r0, #IS]         @ PF0 level-sensitive, PF4 edge-sensitive
  movs r1, #0x00
  str r1, [r0, #IEV]        @ PF4 on the falling edge, PF0 while low
  movs r1, #0x11
  str r1, [r0, #ICR]
  str r1, [r0, #IM]
  launchpad_irq_then_idle

  .thumb_func
GpioF_Handler:
  ldr r0, =GPIOF
  ldr r1, [r0, #MIS]
  tst r1, #0x10
  beq 2f
  movs r2, #0x10
  str r2, [r0, #ICR]        @ SW1's edge
  ldr r2, [r0, #RED]
  eor r2, r2, #0x02
  str r2, [r0, #RED]        @ toggle red
2:
  tst r1, #0x01
  beq 3f
  ldr r2, [r0, #IEV]
  eor r2, r2, #0x01
  str r2, [r0, #IEV]        @ sense the other level next
  lsls r3, r2, #3
  and r3, r3, #0x08
  str r3, [r0, #GREEN]      @ green on while now waiting for high, that is while SW2 is down
  movs r2, #0x01
  str r2, [r0, #ICR]
3:
  bx lr

  .thumb_func
  .global IntDefaultHandler
IntDefaultHandler:
  b IntDefaultHandler
