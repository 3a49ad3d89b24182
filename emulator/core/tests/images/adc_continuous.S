@ ADC0 sequencer 3 converting the temperature sensor continuously (EMUX "always") from the
@ 16 MHz reset clock, while the thread keeps the core busy in a loop that cannot be skipped.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x400FE638     @ RCGCADC
  movs r1, #1
  str r1, [r0]
  ldr r0, =0x400FEA38     @ PRADC
1:
  ldr r1, [r0]
  tst r1, #1
  beq 1b
  ldr r0, =0x40038000     @ ADC0
  mov r1, #0xF000
  str r1, [r0, #0x14]     @ EMUX: sequencer 3 always
  movs r1, #0x0A
  str r1, [r0, #0xA4]     @ SSCTL3: TS0 | END0
  movs r1, #8
  str r1, [r0]            @ ACTSS: sequencer 3 on
  busy_forever RESULTS, 60
  .include "defaults.inc"
