@ Synchronous faults on the real board, one case per CASE value. PF1 is made an output, then ONE
@ straight-line block makes the faulting access at `faulting_access`, stores a marker to SRAM and
@ drives PF1 high. Cases 0-5 ready a peripheral first (clocked and touched, so that the CPU holds
@ a translation for its page) and in the block write system control (gating its clock off, or
@ moving a GPIO port to its other aperture) right before the load from it. Nothing after the
@ faulting access may run (for a buffered store: nothing after the store). The fault handler
@ reports by where it parks: `parked_clean` when the marker is still 0, `parked_marker` else.
@ Every case but 15 enables MemManage, BusFault and UsageFault first.
        .syntax unified
        .cpu    cortex-m4
        .fpu    fpv4-sp-d16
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

@ What must not run after the faulting access: the marker store and the PF1 write.
        .macro  tail
        str     r6, [r4]            @ the marker
        str     r7, [r5, #0x008]    @ PF1 high (the DATA alias of pin 1)
        b       no_fault
        .endm

@ The block under test: r1 goes to system control at `offset`, then the load from r2 + `at`.
        .macro  block offset, at
        str     r1, [r0, #\offset]
        .global faulting_access
faulting_access:
        ldr     r3, [r2, #\at]
        tail
        .endm

@ A load from r2 with no write to system control before it.
        .macro  load
        .global faulting_access
faulting_access:
        ldr     r3, [r2]
        tail
        .endm

@ A store to r2: buffered unless it faults at once, so the fault may come after it retires.
        .macro  store
        .global faulting_access
faulting_access:
        str     r3, [r2]
        .global after_store
after_store:
        tail
        .endm

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:
        .if CASE != 15              @ case 15 leaves them disabled: the fault escalates
        ldr     r0, =SHCSR
        ldr     r1, [r0]
        orr     r1, r1, #0x70000    @ MemManage, BusFault and UsageFault enabled
        str     r1, [r0]
        .endif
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
        .if CASE == 0 || CASE == 15 @ port A's clock gated off, then a load from it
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
        .elseif CASE == 6           @ a floating-point instruction with the FPU not enabled
        .global faulting_access
faulting_access:
        vmov    s0, r3
        tail
        .elseif CASE == 7           @ a load from the external RAM region, where nothing is
        ldr     r2, =0x60000000
        load
        .elseif CASE == 8           @ a load from the peripheral region where no device answers
        ldr     r2, =0x40002000
        load
        .elseif CASE == 9           @ a load just past the end of SRAM
        ldr     r2, =0x20008000
        load
        .elseif CASE == 10          @ a load through the bit-band alias of unclocked port B
        ldr     r2, =0x420A7FF0     @ bit 4 of 0x400053FF
        load
        .elseif CASE == 11          @ a store to flash
        ldr     r2, =0x00000100
        store
        .elseif CASE == 12          @ a store to the external RAM region
        ldr     r2, =0x60000000
        store
        .elseif CASE == 13          @ a store to the peripheral region where no device answers
        ldr     r2, =0x40002000
        store
        .elseif CASE == 14          @ a store to port B, never clocked
        ldr     r2, =0x400053FC
        store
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
