@ Benchmark image: a `subs`/`bne` loop of COUNT rounds, then a semihosting exit request (QEMU
@ ends there; the board emulator raises a HardFault, as a board with no debugger would).
  .syntax unified
  .cpu cortex-m4
  .thumb
  .text                   @ the vector table leads the code at address 0
  .word 0x20008000
  .word Reset_Handler
  .rept 14
  .word Spin
  .endr
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =COUNT
  .global BusyLoop
BusyLoop:
  subs r0, #1
  bne BusyLoop
  .global LoopDone
LoopDone:
  movs r0, #0x18          @ SYS_EXIT
  ldr r1, =0x20026        @ ADP_Stopped_ApplicationExit
  bkpt #0xAB
  .thumb_func
Spin:
  b Spin
