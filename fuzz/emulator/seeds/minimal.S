@ Seed image of the ELF loader's fuzz target: a two-word vector table, a reset handler that
@ spins, and one initialised word in SRAM, so that the seed has a flash and an SRAM segment.
        .syntax unified
        .thumb
        .section .vectors, "a"
        .word   0x20000100
        .word   reset + 1
        .text
        .thumb_func
        .global reset
reset:  b       reset
        .data
value:  .word   0x12345678
