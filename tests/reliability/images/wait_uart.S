@ Test image for the endless-wait report: UART0 is brought up and the core then polls its
@ flag register for a received byte; with no host endpoint nothing will ever send one.
        .syntax unified
        .thumb

        .section .vectors, "a"
        .word   0x20001000
        .word   reset + 1
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  ldr     r0, =0x400FE618     @ RCGCUART: clock UART0
        movs    r1, #1
        str     r1, [r0]
1:      ldr     r1, [r0, #0x400]    @ PRUART: wait until UART0 is ready
        lsls    r1, r1, #31
        beq     1b
        ldr     r0, =0x4000C000     @ UART0
        ldr     r1, =0x301
        str     r1, [r0, #0x30]     @ CTL: UARTEN, TXE, RXE
        .global wait_input
        .type   wait_input, %function
        .thumb_func
wait_input:
        ldr     r1, [r0, #0x18]     @ FR
        lsls    r1, r1, #27         @ RXFE into N
        bmi     wait_input
        b       reset

        .type   spin, %function
        .thumb_func
spin:   b       spin
        .ltorg
