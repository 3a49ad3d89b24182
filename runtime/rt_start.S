// Run-time start-up, entered from Reset_Handler at __main: initialises SRAM from the
// copy-and-zero table of the link description, takes the stack and heap bounds from
// __user_initial_stackheap, sets FPSCR and calls main; if main ever returns, asks an attached
// debugger to end the session and spins. Invariants: nothing is pushed before the zero pass
// is done (it would be wiped); FPSCR is written only after Reset_Handler has enabled the FPU.
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

// Operation codes of the copy-and-zero table and the unit of its length field. The link
// description writes the table with these symbols and checks the unit at link time.
#define RT_OP_COPY 1
#define RT_OP_ZERO 2
#define RT_LENGTH_UNIT_BYTES 1
    .global __rt_copy_op_copy
    .global __rt_copy_op_zero
    .global __rt_copy_length_unit
    .set __rt_copy_op_copy, RT_OP_COPY
    .set __rt_copy_op_zero, RT_OP_ZERO
    .set __rt_copy_length_unit, RT_LENGTH_UNIT_BYTES

// FPSCR at main: default-NaN (bit 25) and flush-to-zero (bit 24), round to nearest, IEEE
// half-precision format, all cumulative exception flags clear.
#define RT_FPSCR_INIT 0x03000000

// Semihosting exit request: SYS_EXIT with reason ADP_Stopped_ApplicationExit.
#define SEMIHOSTING_SYS_EXIT 0x18
#define SEMIHOSTING_APPLICATION_EXIT 0x20026

// Work area: words 0-3 keep the bounds returned by __user_initial_stackheap (heap base, stack
// base, heap limit, stack limit); the top serves as the temporary stack during the query.
#define RT_WORK_AREA_SIZE 96
    .section .bss.__rt_work_area, "aw", %nobits
    .balign 4
    .global __rt_work_area
    .type __rt_work_area, %object
__rt_work_area:
    .space RT_WORK_AREA_SIZE
    .size __rt_work_area, RT_WORK_AREA_SIZE

// An empty section with contents: kept at the head of the initialised block by the link
// description, it makes that block's output section carry its start values in the load image
// even when every variable in it was filed by the compiler as zero-initialised.
    .section .data.__rt_initialised_block, "aw", %progbits

    .section .text.__main, "ax", %progbits
    .balign 4
    .global __main
    .thumb_func
    .type __main, %function
__main:
    // Walk the table: each entry is source, destination, length, operation; the length is in
    // the unit declared above (checked by the link) and a whole number of words (asserted by
    // the link), so each loop moves one word per round.
    ldr     r4, =__rt_copy_table_start
    ldr     r5, =__rt_copy_table_end
.Lnext_entry:
    cmp     r4, r5
    bhs     .Lram_ready
    ldmia   r4!, {r0-r3}
    cmp     r3, #RT_OP_COPY
    beq     .Lcopy
    cmp     r3, #RT_OP_ZERO
    bne     .Lbad_entry
    movs    r3, #0
.Lzero:
    subs    r2, r2, #4
    blo     .Lnext_entry
    str     r3, [r1], #4
    b       .Lzero
.Lcopy:
    subs    r2, r2, #4
    blo     .Lnext_entry
    ldr     r3, [r0], #4
    str     r3, [r1], #4
    b       .Lcopy
.Lbad_entry:
    // An operation this run-time does not know: the image is broken, stop before main.
    b       .Lbad_entry

.Lram_ready:
    // Temporary stack at the top of the work area, for the duration of the bounds query.
    ldr     r4, =__rt_work_area
    add     r0, r4, #RT_WORK_AREA_SIZE
    bic     r0, r0, #7
    mov     sp, r0
    bl      __user_initial_stackheap
    stm     r4, {r0-r3}
    bic     r1, r1, #7
    mov     sp, r1

    // The only floating-point instruction of the firmware.
    mov     r0, #RT_FPSCR_INIT
    vmsr    fpscr, r0

    bl      main

    // main returned: the result is dropped; report the end to a debugger, then stay here.
    // Without a debugger the bkpt itself escalates to a hard fault.
    movs    r0, #SEMIHOSTING_SYS_EXIT
    ldr     r1, =SEMIHOSTING_APPLICATION_EXIT
    bkpt    0xab
.Lexit_loop:
    b       .Lexit_loop
    .size __main, . - __main
    .ltorg

// Referenced by the start-up module to select the two-region memory model; never called and
// takes no room.
    .section .text.__use_two_region_memory, "ax", %progbits
    .global __use_two_region_memory
    .type __use_two_region_memory, %object
__use_two_region_memory:
    .size __use_two_region_memory, 0
