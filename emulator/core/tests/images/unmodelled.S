@ Uses what the board does not model: an unknown system-control offset (read twice), then a
@ synchronous serial port, which no model answers (a bus fault that parks the core).
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x400FE0F0     @ a system-control offset with no register
  ldr r1, [r0]
  ldr r1, [r0]
  ldr r0, =0x40008000     @ SSI0
  ldr r1, [r0]
  b .
  .include "defaults.inc"
