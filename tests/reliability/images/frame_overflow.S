@ Test image for the stack-overflow report on an exception frame: SP is moved to 16 bytes
@ above the bottom of the 256-byte STACK region, then SVC is taken; its 32-byte frame lands
@ below the region. The report names the interrupted PC, the instruction after the SVC.
        .syntax unified
        .thumb

        .section .vectors, "a"
        .word   stack_top
        .word   reset + 1
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault
        .word   spin + 1, spin + 1, spin + 1, 0, 0, 0, 0
        .word   spin + 1            @ SVCall

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  ldr     r0, =StackMem + 16
        mov     sp, r0
        svc     #0
        .global after_svc
        .type   after_svc, %function
        .thumb_func
after_svc:
        b       after_svc

        .type   spin, %function
        .thumb_func
spin:   b       spin
        .ltorg

        .section .stack, "aw", %nobits
        .balign 8
        .global StackMem
StackMem:
        .space  256
stack_top:
