@ Test image for the stack-overflow report: a 256-byte STACK region (StackMem) under the
@ initial stack pointer, and a loop that pushes 16 bytes a round for 20 rounds, so that round
@ 17 writes below the region. The overflowing push sits inside its block, after another
@ instruction, so that its PC must be reported exactly, not the block's start.
        .syntax unified
        .thumb

        .section .vectors, "a"
        .word   stack_top
        .word   reset + 1
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  movs    r0, #0
        movs    r1, #20
loop:   movs    r2, #0
        .global overflow_push
        .type   overflow_push, %function
        .thumb_func
overflow_push:
        push    {r0-r3}
        adds    r0, #1
        cmp     r0, r1
        bne     loop
done:   b       done

        .type   spin, %function
        .thumb_func
spin:   b       spin

        .section .stack, "aw", %nobits
        .balign 8
        .global StackMem
StackMem:
        .space  256
stack_top:
