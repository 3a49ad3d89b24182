// Start-up module boot_vectors: the vector table at flash address 0, the reset path into the
// run-time start-up (__main), the handlers for exceptions the firmware does not service, and
// the stack and heap regions with their bounds query.
// Invariants: nothing here touches the stack or reads a static before the run-time's copy and
// zero passes; no floating-point instruction runs before CPACR grants CP10/CP11 access.
    .syntax unified
    .cpu cortex-m4
    .thumb

// Build-time sizes of the two RAM regions. The stack must be a multiple of 8 so that the
// initial stack pointer keeps the 8-byte alignment the procedure-call standard requires.
#define STACK_SIZE 256
#define HEAP_SIZE 0
#define CPACR_ADDR 0xE000ED88
#define CPACR_CP10_CP11_FULL 0x00F00000

    .if (STACK_SIZE % 8) != 0
    .error "STACK_SIZE must be a multiple of 8"
    .endif

// Stack and heap: zeroed SRAM, placed last by the link description (STACK after HEAP).
    .section STACK, "aw", %nobits
    .balign 8
StackMem:
    .space STACK_SIZE

    .section HEAP, "aw", %nobits
    .balign 8
HeapMem:
    .if HEAP_SIZE > 0
    .space HEAP_SIZE
    .endif

// The vector table: entry n is vector n. Handler words get their Thumb bit from the linker
// (the symbols are Thumb functions). A 0 marks a position that has no exception source.
    .section RESET, "ax", %progbits
    .balign 4
    .global __Vectors
    .global __Vectors_End
    .type __Vectors, %object
__Vectors:
//    entry                     vec  number   source
  .word StackMem + STACK_SIZE  //   0             initial main stack pointer
  .word Reset_Handler          //   1    exc -15  reset
  .word NmiSR                  //   2    exc -14  NMI
  .word FaultISR               //   3    exc -13  hard fault
  .word IntDefaultHandler      //   4    exc -12  memory management fault
  .word IntDefaultHandler      //   5    exc -11  bus fault
  .word IntDefaultHandler      //   6    exc -10  usage fault
  .word 0                      //   7    exc  -9  reserved
  .word 0                      //   8    exc  -8  reserved
  .word 0                      //   9    exc  -7  reserved
  .word 0                      //  10    exc  -6  reserved
  .word IntDefaultHandler      //  11    exc  -5  SVCall
  .word IntDefaultHandler      //  12    exc  -4  debug monitor
  .word 0                      //  13    exc  -3  reserved
  .word IntDefaultHandler      //  14    exc  -2  PendSV
  .word IntDefaultHandler      //  15    exc  -1  SysTick
  .word IntDefaultHandler      //  16  IRQ   0  GPIO Port A
  .word IntDefaultHandler      //  17  IRQ   1  GPIO Port B
  .word IntDefaultHandler      //  18  IRQ   2  GPIO Port C
  .word IntDefaultHandler      //  19  IRQ   3  GPIO Port D
  .word IntDefaultHandler      //  20  IRQ   4  GPIO Port E
  .word IntDefaultHandler      //  21  IRQ   5  UART0
  .word IntDefaultHandler      //  22  IRQ   6  UART1
  .word IntDefaultHandler      //  23  IRQ   7  SSI0
  .word IntDefaultHandler      //  24  IRQ   8  I2C0
  .word IntDefaultHandler      //  25  IRQ   9  PWM0 Fault
  .word IntDefaultHandler      //  26  IRQ  10  PWM0 Generator 0
  .word IntDefaultHandler      //  27  IRQ  11  PWM0 Generator 1
  .word IntDefaultHandler      //  28  IRQ  12  PWM0 Generator 2
  .word IntDefaultHandler      //  29  IRQ  13  QEI0
  .word ADC0Sequence0Handler   //  30  IRQ  14  ADC0 Sequence 0
  .word IntDefaultHandler      //  31  IRQ  15  ADC0 Sequence 1
  .word IntDefaultHandler      //  32  IRQ  16  ADC0 Sequence 2
  .word IntDefaultHandler      //  33  IRQ  17  ADC0 Sequence 3
  .word IntDefaultHandler      //  34  IRQ  18  Watchdog timers 0 and 1
  .word IntDefaultHandler      //  35  IRQ  19  Timer 0A
  .word IntDefaultHandler      //  36  IRQ  20  Timer 0B
  .word IntDefaultHandler      //  37  IRQ  21  Timer 1A
  .word IntDefaultHandler      //  38  IRQ  22  Timer 1B
  .word IntDefaultHandler      //  39  IRQ  23  Timer 2A
  .word IntDefaultHandler      //  40  IRQ  24  Timer 2B
  .word IntDefaultHandler      //  41  IRQ  25  Analog Comparator 0
  .word IntDefaultHandler      //  42  IRQ  26  Analog Comparator 1
  .word IntDefaultHandler      //  43  IRQ  27  no source on this device
  .word IntDefaultHandler      //  44  IRQ  28  System Control
  .word IntDefaultHandler      //  45  IRQ  29  Flash and EEPROM Control
  .word IntDefaultHandler      //  46  IRQ  30  GPIO Port F
  .word IntDefaultHandler      //  47  IRQ  31  no source on this device
  .word IntDefaultHandler      //  48  IRQ  32  no source on this device
  .word IntDefaultHandler      //  49  IRQ  33  UART2
  .word IntDefaultHandler      //  50  IRQ  34  SSI1
  .word IntDefaultHandler      //  51  IRQ  35  Timer 3A
  .word IntDefaultHandler      //  52  IRQ  36  Timer 3B
  .word IntDefaultHandler      //  53  IRQ  37  I2C1
  .word IntDefaultHandler      //  54  IRQ  38  QEI1
  .word IntDefaultHandler      //  55  IRQ  39  CAN0
  .word IntDefaultHandler      //  56  IRQ  40  CAN1
  .word 0                      //  57  IRQ  41  reserved
  .word 0                      //  58  IRQ  42  reserved
  .word IntDefaultHandler      //  59  IRQ  43  Hibernation Module
  .word IntDefaultHandler      //  60  IRQ  44  USB0
  .word IntDefaultHandler      //  61  IRQ  45  PWM0 Generator 3
  .word IntDefaultHandler      //  62  IRQ  46  uDMA Software
  .word IntDefaultHandler      //  63  IRQ  47  uDMA Error
  .word IntDefaultHandler      //  64  IRQ  48  ADC1 Sequence 0
  .word IntDefaultHandler      //  65  IRQ  49  ADC1 Sequence 1
  .word IntDefaultHandler      //  66  IRQ  50  ADC1 Sequence 2
  .word IntDefaultHandler      //  67  IRQ  51  ADC1 Sequence 3
  .word 0                      //  68  IRQ  52  reserved
  .word 0                      //  69  IRQ  53  reserved
  .word IntDefaultHandler      //  70  IRQ  54  no source on this device
  .word IntDefaultHandler      //  71  IRQ  55  no source on this device
  .word IntDefaultHandler      //  72  IRQ  56  no source on this device
  .word IntDefaultHandler      //  73  IRQ  57  SSI2
  .word IntDefaultHandler      //  74  IRQ  58  SSI3
  .word IntDefaultHandler      //  75  IRQ  59  UART3
  .word IntDefaultHandler      //  76  IRQ  60  UART4
  .word IntDefaultHandler      //  77  IRQ  61  UART5
  .word IntDefaultHandler      //  78  IRQ  62  UART6
  .word IntDefaultHandler      //  79  IRQ  63  UART7
  .word 0                      //  80  IRQ  64  reserved
  .word 0                      //  81  IRQ  65  reserved
  .word 0                      //  82  IRQ  66  reserved
  .word 0                      //  83  IRQ  67  reserved
  .word IntDefaultHandler      //  84  IRQ  68  I2C2
  .word IntDefaultHandler      //  85  IRQ  69  I2C3
  .word IntDefaultHandler      //  86  IRQ  70  Timer 4A
  .word IntDefaultHandler      //  87  IRQ  71  Timer 4B
  .word 0                      //  88  IRQ  72  reserved
  .word 0                      //  89  IRQ  73  reserved
  .word 0                      //  90  IRQ  74  reserved
  .word 0                      //  91  IRQ  75  reserved
  .word 0                      //  92  IRQ  76  reserved
  .word 0                      //  93  IRQ  77  reserved
  .word 0                      //  94  IRQ  78  reserved
  .word 0                      //  95  IRQ  79  reserved
  .word 0                      //  96  IRQ  80  reserved
  .word 0                      //  97  IRQ  81  reserved
  .word 0                      //  98  IRQ  82  reserved
  .word 0                      //  99  IRQ  83  reserved
  .word 0                      // 100  IRQ  84  reserved
  .word 0                      // 101  IRQ  85  reserved
  .word 0                      // 102  IRQ  86  reserved
  .word 0                      // 103  IRQ  87  reserved
  .word 0                      // 104  IRQ  88  reserved
  .word 0                      // 105  IRQ  89  reserved
  .word 0                      // 106  IRQ  90  reserved
  .word 0                      // 107  IRQ  91  reserved
  .word IntDefaultHandler      // 108  IRQ  92  Timer 5A
  .word IntDefaultHandler      // 109  IRQ  93  Timer 5B
  .word IntDefaultHandler      // 110  IRQ  94  Wide Timer 0A
  .word IntDefaultHandler      // 111  IRQ  95  Wide Timer 0B
  .word IntDefaultHandler      // 112  IRQ  96  Wide Timer 1A
  .word IntDefaultHandler      // 113  IRQ  97  Wide Timer 1B
  .word IntDefaultHandler      // 114  IRQ  98  Wide Timer 2A
  .word IntDefaultHandler      // 115  IRQ  99  Wide Timer 2B
  .word IntDefaultHandler      // 116  IRQ 100  Wide Timer 3A
  .word IntDefaultHandler      // 117  IRQ 101  Wide Timer 3B
  .word IntDefaultHandler      // 118  IRQ 102  Wide Timer 4A
  .word IntDefaultHandler      // 119  IRQ 103  Wide Timer 4B
  .word IntDefaultHandler      // 120  IRQ 104  Wide Timer 5A
  .word IntDefaultHandler      // 121  IRQ 105  Wide Timer 5B
  .word IntDefaultHandler      // 122  IRQ 106  System Exception (imprecise FP)
  .word IntDefaultHandler      // 123  IRQ 107  no source on this device
  .word IntDefaultHandler      // 124  IRQ 108  no source on this device
  .word IntDefaultHandler      // 125  IRQ 109  no source on this device
  .word IntDefaultHandler      // 126  IRQ 110  no source on this device
  .word IntDefaultHandler      // 127  IRQ 111  no source on this device
  .word IntDefaultHandler      // 128  IRQ 112  no source on this device
  .word IntDefaultHandler      // 129  IRQ 113  no source on this device
  .word IntDefaultHandler      // 130  IRQ 114  no source on this device
  .word 0                      // 131  IRQ 115  reserved
  .word IntDefaultHandler      // 132  IRQ 116  no source on this device
  .word IntDefaultHandler      // 133  IRQ 117  no source on this device
  .word IntDefaultHandler      // 134  IRQ 118  no source on this device
  .word IntDefaultHandler      // 135  IRQ 119  no source on this device
  .word IntDefaultHandler      // 136  IRQ 120  no source on this device
  .word IntDefaultHandler      // 137  IRQ 121  no source on this device
  .word IntDefaultHandler      // 138  IRQ 122  no source on this device
  .word IntDefaultHandler      // 139  IRQ 123  no source on this device
  .word IntDefaultHandler      // 140  IRQ 124  no source on this device
  .word IntDefaultHandler      // 141  IRQ 125  no source on this device
  .word IntDefaultHandler      // 142  IRQ 126  no source on this device
  .word IntDefaultHandler      // 143  IRQ 127  no source on this device
  .word IntDefaultHandler      // 144  IRQ 128  no source on this device
  .word IntDefaultHandler      // 145  IRQ 129  no source on this device
  .word IntDefaultHandler      // 146  IRQ 130  no source on this device
  .word IntDefaultHandler      // 147  IRQ 131  no source on this device
  .word IntDefaultHandler      // 148  IRQ 132  no source on this device
  .word IntDefaultHandler      // 149  IRQ 133  no source on this device
  .word IntDefaultHandler      // 150  IRQ 134  PWM1 Generator 0
  .word IntDefaultHandler      // 151  IRQ 135  PWM1 Generator 1
  .word IntDefaultHandler      // 152  IRQ 136  PWM1 Generator 2
  .word IntDefaultHandler      // 153  IRQ 137  PWM1 Generator 3
  .word IntDefaultHandler      // 154  IRQ 138  PWM1 Fault
__Vectors_End:
    .size __Vectors, . - __Vectors
    .if (__Vectors_End - __Vectors) != 155 * 4
    .error "the vector table must hold exactly 155 words"
    .endif

// Selects the run-time's two-region memory model (heap and stack apart, each with its own
// base and limit). An R_ARM_NONE reference pulls the symbol in without emitting any bytes.
    .reloc ., R_ARM_NONE, __use_two_region_memory

// Reset entry, in privileged thread mode with SP from vector 0. Grants full access to the FPU
// (CP10 and CP11) without disturbing the other CPACR bits, waits for the write to take effect,
// then hands over to the run-time with a plain branch: no push, no call, no literal pool.
    .global Reset_Handler
    .thumb_func
    .type Reset_Handler, %function
Reset_Handler:
    movw    r0, #:lower16:CPACR_ADDR
    movt    r0, #:upper16:CPACR_ADDR
    ldr     r1, [r0]
    orr     r1, r1, #CPACR_CP10_CP11_FULL
    str     r1, [r0]
    dsb
    isb
    b.w     __main
    .size Reset_Handler, . - Reset_Handler

// Handlers of the exceptions the firmware does not service: each stops the core in its own
// endless loop, so a debugger sees which one was taken.
    .thumb_func
    .type NmiSR, %function
NmiSR:
    b       NmiSR
    .size NmiSR, . - NmiSR

    .thumb_func
    .type FaultISR, %function
FaultISR:
    b       FaultISR
    .size FaultISR, . - FaultISR

    .thumb_func
    .type IntDefaultHandler, %function
IntDefaultHandler:
    b       IntDefaultHandler
    .size IntDefaultHandler, . - IntDefaultHandler

// Bounds query for the run-time: r0 heap base, r1 stack base (the address just above the
// stack), r2 heap limit, r3 stack limit. Only constants: no memory access besides its own
// literals, no stack, no other register or flag changed.
    .section .text.__user_initial_stackheap, "ax", %progbits
    .balign 4
    .global __user_initial_stackheap
    .thumb_func
    .type __user_initial_stackheap, %function
__user_initial_stackheap:
    ldr     r0, =HeapMem
    ldr     r1, =StackMem + STACK_SIZE
    ldr     r2, =HeapMem + HEAP_SIZE
    ldr     r3, =StackMem
    bx      lr
    .size __user_initial_stackheap, . - __user_initial_stackheap
    .ltorg
