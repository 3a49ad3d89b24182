@ Endless loops without side effects that are not `b .`: CONFIG 0 takes an SVC whose handler
@ spins in `nop; b` (an unoptimised `for (;;);`), CONFIG 1 spins in a `nop; nop; b` loop in
@ thread mode (an idle loop: it runs on, skipped), CONFIG 2 spins in handler mode on a loop
@ that counts in a register but never leaves.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =CONFIG
  ldr r0, [r0]
  cmp r0, #1
  beq idle
  cmp r0, #2
  beq reader
  svc #0
  bkpt #0
idle:
  nop
  nop
  b idle
reader:
  svc #1
  bkpt #0

  .thumb_func
  .global SVC_Handler
SVC_Handler:
  ldr r0, =CONFIG
  ldr r0, [r0]
  cmp r0, #2
  beq spin_count
  .global spin_nop
spin_nop:
  nop
  b spin_nop
  .global spin_count
spin_count:
  adds r2, #1
  b spin_count
  .include "defaults.inc"
