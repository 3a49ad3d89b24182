@ Test image for the report of a parked core: the SVC handler brings up UART0 (115200 8-N-1
@ at the 16 MHz reset clock), writes a 12-byte line into its transmit FIFO and parks at once
@ in an unoptimised `for (;;);` (`nop; b`). The whole line must leave the UART before the
@ report, at its own times.
        .syntax unified
        .thumb

        .section .vectors, "a"
        .word   0x20001000
        .word   reset + 1
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault
        .word   spin + 1, spin + 1, spin + 1, 0, 0, 0, 0
        .word   svc_handler + 1     @ SVCall

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  svc     #0
        b       reset

        .global svc_handler
        .type   svc_handler, %function
        .thumb_func
svc_handler:
        ldr     r0, =0x400FE618     @ RCGCUART: clock UART0
        movs    r1, #1
        str     r1, [r0]
2:      ldr     r1, [r0, #0x400]    @ PRUART: wait until UART0 is ready
        lsls    r1, r1, #31
        beq     2b
        ldr     r0, =0x4000C000     @ UART0
        movs    r1, #0
        str     r1, [r0, #0x30]     @ CTL: off while configuring
        movs    r1, #8
        str     r1, [r0, #0x24]     @ IBRD
        movs    r1, #44
        str     r1, [r0, #0x28]     @ FBRD
        movs    r1, #0x70
        str     r1, [r0, #0x2C]     @ LCRH: 8 bits, FIFOs on
        ldr     r1, =0x301
        str     r1, [r0, #0x30]     @ CTL: UARTEN, TXE, RXE
        ldr     r2, =message
        movs    r3, #12
1:      ldrb    r1, [r2], #1
        str     r1, [r0]            @ DR
        subs    r3, #1
        bne     1b
        .global parked
        .type   parked, %function
        .thumb_func
parked: nop
        b       parked

        .type   spin, %function
        .thumb_func
spin:   b       spin
        .ltorg
message:
        .ascii  "last words\r\n"
