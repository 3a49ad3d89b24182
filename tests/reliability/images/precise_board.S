@ Precise faults on the real board, one case per CASE value: a peripheral is readied (clocked,
@ touched, so that the CPU holds a translation for its page), PF1 is made an output, and then ONE
@ straight-line block writes system control (gating the peripheral's clock off, or moving a GPIO
@ port to its other aperture), loads from the peripheral at `faulting_load`, stores a marker to
@ SRAM and drives PF1 high. The load must fault with nothing after it done. The fault handler
@ reports by where it parks: `parked_clean` when the marker is still 0, `parked_marker` else.
        .syntax unified
        .cpu    cortex-m4
        .thumb
        .equ    SYSCTL, 0x400FE000
        .equ    GPIOHBCTL, 0x06C
        .equ    RCGCTIMER, 0x604
        .equ    RCGCGPIO, 0x608
        .equ    RCGCUART, 0x618
        .equ    PRTIMER, 0xA04
        .equ    PRGPIO, 0xA08
        .equ    PRUART, 0xA18
        .equ    GPIOA_APB, 0x40004000
        .equ    GPIOA_AHB, 0x40058000
        .equ    GPIOB_APB, 0x40005000
        .equ    GPIOF_APB, 0x40025000
        .equ    UART1, 0x4000D000
        .equ    TIMER0, 0x40030000
        .equ    SHCSR, 0xE000ED24
        .equ    MARKER, 0x20000100

        .section .vectors, "a"
        .word   0x20001000
        .word   reset + 1
        .word   fault_handler + 1   @ NMI
        .word   fault_handler + 1   @ HardFault
        .word   fault_handler + 1   @ MemManage
        .word   fault_handler + 1   @ BusFault
        .word   fault_handler + 1   @ UsageFault

@ r0 = SYSCTL: turns on `bits` in the gating register at `rcgc`, waits for them in `pr`.
        .macro  clock_on rcgc, pr, bits
        ldr     r1, =\bits
        str     r1, [r0, #\rcgc]
1:      ldr     r1, [r0, #\pr]
        tst     r1, #\bits
        beq     1b
        .endm

@ The block under test: r1 goes to system control at `offset`, then the load from r2 + `at`.
        .macro  block offset, at
        str     r1, [r0, #\offset]
        .global faulting_load
faulting_load:
        ldr     r3, [r2, #\at]
        str     r6, [r4]            @ the marker
        str     r7, [r5, #0x008]    @ PF1 high (the DATA alias of pin 1)
        b       no_fault
        .endm

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  ldr     r0, =SHCSR
        ldr     r1, [r0]
        orr     r1, r1, #0x70000    @ MemManage, BusFault and UsageFault enabled
        str     r1, [r0]
        ldr     r0, =SYSCTL
        ldr     r4, =MARKER
        movs    r6, #0
        str     r6, [r4]
        movs    r6, #0xA5
        movs    r7, #0xFF
        clock_on RCGCGPIO, PRGPIO, 0x21   @ ports A and F
        ldr     r5, =GPIOF_APB
        movs    r1, #0x02
        str     r1, [r5, #0x400]    @ DIR: PF1 out
        str     r1, [r5, #0x51C]    @ DEN
        .if CASE == 0               @ port A's clock gated off, then a load from it
        ldr     r2, =GPIOA_APB
        ldr     r3, [r2, #0x400]
        movs    r1, #0x20
        block   RCGCGPIO, 0x3FC
        .elseif CASE == 1           @ port B, never clocked
        ldr     r2, =GPIOB_APB
        movs    r1, #0x21
        block   RCGCGPIO, 0x3FC
        .elseif CASE == 2           @ port A moved to AHB, then a load through its APB aperture
        ldr     r2, =GPIOA_APB
        ldr     r3, [r2, #0x400]
        movs    r1, #0x01
        block   GPIOHBCTL, 0x400
        .elseif CASE == 3           @ port A moved back to APB, then a load through AHB
        movs    r1, #0x01
        str     r1, [r0, #GPIOHBCTL]
        ldr     r2, =GPIOA_AHB
        ldr     r3, [r2, #0x400]
        movs    r1, #0x00
        block   GPIOHBCTL, 0x400
        .elseif CASE == 4           @ UART1's clock gated off, then a read of its flags
        clock_on RCGCUART, PRUART, 0x02
        ldr     r2, =UART1
        ldr     r3, [r2, #0x018]
        movs    r1, #0x00
        block   RCGCUART, 0x018
        .elseif CASE == 5           @ Timer0's clock gated off, then a read of TAILR
        clock_on RCGCTIMER, PRTIMER, 0x01
        ldr     r2, =TIMER0
        ldr     r3, [r2, #0x028]
        movs    r1, #0x00
        block   RCGCTIMER, 0x028
        .endif
        .global no_fault
no_fault:
        b       no_fault
        .size   reset, . - reset

@ Reports by where it parks whether the marker store ran.
        .global fault_handler
        .type   fault_handler, %function
        .thumb_func
fault_handler:
        ldr     r0, =MARKER
        ldr     r0, [r0]
        cmp     r0, #0
        bne     parked_marker
        .global parked_clean
parked_clean:
        b       parked_clean
        .global parked_marker
parked_marker:
        b       parked_marker
        .size   fault_handler, . - fault_handler
        .ltorg
