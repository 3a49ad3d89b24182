@ Calls the delay loop with the count in ARG, then stops at a breakpoint.
  .include "vectors.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  delay_of_arg_then_stop
  .include "defaults.inc"
