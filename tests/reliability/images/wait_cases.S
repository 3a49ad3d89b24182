@ Waits that do or do not end, for the endless-wait check while events are still alive; CASE
@ (given to the assembler) picks one:
@  0 UART0 receive poll (RXFE) while SysTick interrupts keep coming: nothing can end it.
@  1 a flag in SRAM polled while SysTick counts with its interrupt off: no code can set it.
@  2 the same flag with the SysTick interrupt on but PRIMASK set.
@  3 the same flag, set by the SysTick handler at the tenth tick: the wait ends.
@  4 PF4 polled for a press while SysTick interrupts come: a pin driven from outside ends it.
@  5 the flag polled with no interrupt, while watchdog 0 runs and resets the chip.
@  6 the UART0 receive poll on the process stack while SysTick interrupts come: another task
@    could run and release it.
@  7 the UART0 receive poll with no interrupt (only observers' events, a VCD trace, remain).
@  8 the flag polled while SysTick interrupts come, until the handler turns its own interrupt
@    off at the fifth tick (SysTick goes on counting): from then on nothing can set it.
@ A wait that ends reaches `done` (an idle `b .`), and the run goes to its end.
        .syntax unified
        .cpu    cortex-m4
        .thumb

        .section .vectors, "a"
        .word   stack_top
        .word   reset + 1
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault
        .word   spin + 1, spin + 1, spin + 1, 0, 0, 0, 0
        .word   spin + 1            @ SVCall
        .word   spin + 1, 0
        .word   spin + 1            @ PendSV
        .word   tick + 1            @ SysTick

        .text
        .global reset
        .type   reset, %function
        .thumb_func
reset:  ldr     r0, =0x400FE000     @ SYSCTL
        movs    r1, #0x21
        str     r1, [r0, #0x608]    @ RCGCGPIO: ports A and F
        movs    r1, #1
        str     r1, [r0, #0x618]    @ RCGCUART: UART0
        str     r1, [r0, #0x600]    @ RCGCWD: watchdog 0
1:      ldr     r1, [r0, #0xA18]    @ PRUART
        lsls    r1, r1, #31
        beq     1b
2:      ldr     r1, [r0, #0xA08]    @ PRGPIO: port F
        tst     r1, #0x20
        beq     2b
        ldr     r0, =0x4000C000     @ UART0
        ldr     r1, =0x301
        str     r1, [r0, #0x30]     @ CTL: UARTEN, TXE, RXE
        ldr     r0, =0x40025000     @ GPIOF: PF4 a digital input with its pull-up
        movs    r1, #0x10
        str     r1, [r0, #0x510]    @ PUR
        str     r1, [r0, #0x51C]    @ DEN
        ldr     r0, =0xE000E010     @ SysTick: reload 15999 (1 ms at 16 MHz)
        ldr     r1, =15999
        str     r1, [r0, #4]
        movs    r1, #0
        str     r1, [r0, #8]
        .if CASE == 1 || CASE == 5 || CASE == 7
        movs    r1, #5              @ enable, core clock, no interrupt
        .else
        movs    r1, #7              @ enable, interrupt, core clock
        .endif
        .if CASE != 7
        str     r1, [r0]
        .endif
        .if CASE == 2
        cpsid   i
        .endif
        .if CASE == 5
        ldr     r0, =0x40000000     @ WDT0: reload 160000 (10 ms), interrupt and reset on
        ldr     r1, =160000
        str     r1, [r0]
        movs    r1, #3
        str     r1, [r0, #8]
        .endif
        .if CASE == 6
        ldr     r0, =psp_top
        msr     psp, r0
        movs    r0, #2
        msr     control, r0         @ thread mode on the process stack
        isb
        .endif
        ldr     r0, =0x4000C000
        ldr     r2, =flag
        ldr     r3, =0x40025000
        .if CASE == 0 || CASE == 6 || CASE == 7
        .global wait_input
        .type   wait_input, %function
        .thumb_func
wait_input:
        ldr     r1, [r0, #0x18]     @ FR
        tst     r1, #0x10           @ RXFE
        bne     wait_input
        .elseif CASE == 4
        .global wait_press
        .type   wait_press, %function
        .thumb_func
wait_press:
        ldr     r1, [r3, #0x40]     @ DATA, PF4 alone
        cmp     r1, #0
        bne     wait_press
        .else
        .global wait_flag
        .type   wait_flag, %function
        .thumb_func
wait_flag:
        ldr     r1, [r2]
        cmp     r1, #0
        beq     wait_flag
        .endif
        .type   done, %function
        .thumb_func
done:   b       done

        .type   tick, %function
        .thumb_func
tick:   ldr     r0, =ticks
        ldr     r1, [r0]
        adds    r1, #1
        str     r1, [r0]
        .if CASE == 3
        cmp     r1, #10
        bne     1f
        ldr     r0, =flag
        str     r1, [r0]
1:
        .endif
        .if CASE == 8
        cmp     r1, #5
        bne     1f
        ldr     r0, =0xE000E010
        movs    r1, #5              @ enable, core clock, no interrupt
        str     r1, [r0]
1:
        .endif
        bx      lr

        .type   spin, %function
        .thumb_func
spin:   b       spin
        .ltorg

        .section .stack, "aw", %nobits
        .global flag
        .type   flag, %object
        .size   flag, 4
flag:   .space  4
        .type   ticks, %object
        .size   ticks, 4
ticks:  .space  4
        .space  256
psp_top:
        .space  256
stack_top:
