@ A minimal image that takes a precise bus fault: it reads GPIO port A before clocking it,
@ which the board refuses, and the fault escalates to FaultISR, a branch to itself.
@ `fault_here` marks the faulting load, the PC that the exception frame must hold.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .text
vectors:
  .word 0x20001000
  .word Reset_Handler
  .word NmiSR
  .word FaultISR

  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  ldr r0, =0x40004400
  .global fault_here
fault_here:
  ldr r1, [r0]
  b .
  .size Reset_Handler, . - Reset_Handler

  .type NmiSR, %function
  .thumb_func
NmiSR:
  b NmiSR
  .size NmiSR, . - NmiSR

  .global FaultISR
  .type FaultISR, %function
  .thumb_func
FaultISR:
  b FaultISR
  .size FaultISR, . - FaultISR
  .pool
