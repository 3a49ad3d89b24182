@ A LaunchPad image for the board view: the red LED (PF1) is lit exactly while SW1 (PF4) is
@ held and the blue LED (PF2) exactly while SW2 (PF0, behind the commit lock) is held. Both
@ buttons interrupt on both edges; the handler copies the buttons' levels onto the LEDs (active
@ low: a pressed button reads 0). The pull-ups are enabled; the core sleeps in WFI between edges.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .equ GPIOF, 0x40025000
  .equ RCGCGPIO, 0x400FE608
  .equ PRGPIO, 0x400FEA08
  .equ NVIC_EN0, 0xE000E100
  .equ DIR, 0x400
  .equ IS, 0x404
  .equ IBE, 0x408
  .equ IM, 0x410
  .equ ICR, 0x41C
  .equ PUR, 0x510
  .equ DEN, 0x51C
  .equ LOCK, 0x520
  .equ CR, 0x524
  .equ BUTTONS, 0x11 << 2  @ DATA through the address mask of PF4 and PF0
  .equ LEDS, 0x06 << 2     @ and of PF1 and PF2

  .text
vectors:
  .word 0x20001000          @ initial SP
  .word Reset_Handler
  .rept 44                  @ vectors 2-45
  .word IntDefaultHandler
  .endr
  .word GpioF_Handler       @ vector 46: IRQ 30, GPIO port F

  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  ldr r0, =RCGCGPIO
  movs r1, #0x20
  str r1, [r0]
  ldr r0, =PRGPIO
1:
  ldr r1, [r0]
  tst r1, #0x20
  beq 1b
  ldr r0, =GPIOF
  ldr r1, =0x4C4F434B
  str r1, [r0, #LOCK]       @ unlock the commit register
  movs r1, #0x1F
  str r1, [r0, #CR]         @ so that PF0's pad settings may change
  movs r1, #0x0E
  str r1, [r0, #DIR]        @ the LEDs are outputs
  movs r1, #0x11
  str r1, [r0, #PUR]        @ pull-ups on SW1 and SW2
  movs r1, #0x1F
  str r1, [r0, #DEN]
  movs r1, #0x00
  str r1, [r0, #IS]         @ edge-sensitive
  movs r1, #0x11
  str r1, [r0, #IBE]        @ on both edges
  str r1, [r0, #ICR]
  str r1, [r0, #IM]
  ldr r0, =NVIC_EN0
  mov r1, #0x40000000
  str r1, [r0]              @ enable IRQ 30
idle:
  wfi
  b idle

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
