@ A LaunchPad button-and-LED image: SW1 (PF4) on a falling-edge interrupt toggles the red LED
@ (PF1); SW2 (PF0, behind the commit lock) on a level interrupt lights the green LED (PF3) while
@ it is held: the handler flips the sensed level each time, low (pressed) then high (let go).
@ Both buttons need the pull-ups the image enables. Runs at the 16 MHz of reset.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .equ GPIOF, 0x40025000
  .equ RCGCGPIO, 0x400FE608
  .equ PRGPIO, 0x400FEA08
  .equ NVIC_EN0, 0xE000E100
  .equ DIR, 0x400
  .equ IS, 0x404
  .equ IEV, 0x40C
  .equ IM, 0x410
  .equ MIS, 0x418
  .equ ICR, 0x41C
  .equ PUR, 0x510
  .equ DEN, 0x51C
  .equ LOCK, 0x520
  .equ CR, 0x524
  .equ RED, 0x02 << 2     @ DATA through the address mask of PF1
  .equ GREEN, 0x08 << 2   @ and of PF3

  .section .vectors, "a"
  .word 0x20008000          @ initial SP
  .word Reset_Handler
  .rept 44                  @ vectors 2-45
  .word IntDefaultHandler
  .endr
  .word GpioF_Handler       @ vector 46: IRQ 30, GPIO port F

  .text
  .thumb_func
  .global Reset_Handler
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
  movs r1, #0x01
  str r1, [r0, #IS]         @ PF0 level-sensitive, PF4 edge-sensitive
  movs r1, #0x00
  str r1, [r0, #IEV]        @ PF4 on the falling edge, PF0 while low
  movs r1, #0x11
  str r1, [r0, #ICR]
  str r1, [r0, #IM]
  ldr r0, =NVIC_EN0
  mov r1, #0x40000000
  str r1, [r0]              @ enable IRQ 30
idle:
  wfi
  b idle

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
