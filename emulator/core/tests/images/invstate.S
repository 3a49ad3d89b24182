@ A reset vector without the Thumb bit: the core takes an INVSTATE UsageFault on its first
@ fetch, escalated to HardFault (UsageFault is disabled at reset), whose handler parks.
  .syntax unified
  .cpu cortex-m4
  .thumb
  .section .vectors, "a"
  .word 0x20008000          @ 0 initial SP
  .word arm_entry           @ 1 reset: an even address (ARM state)
  .word Park                @ 2 NMI
  .word HardFault_Handler   @ 3 HardFault
  .rept 151
  .word Park
  .endr

  .text
  .global arm_entry
arm_entry:                  @ not a .thumb_func: its address has bit 0 clear
  movs r5, #1
  b .
  .thumb_func
  .global HardFault_Handler
HardFault_Handler:
  b HardFault_Handler
  .thumb_func
  .global Park
Park:
  b Park
