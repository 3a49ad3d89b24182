@ A tiny RTOS-style image for debugging across task switches: two tasks in thread mode on the
@ process stack (CONTROL.SPSEL = 1), each with its own stack. The first task starts from an SVC
@ taken on the main stack; later SVCs and SysTick pend PendSV, whose handler saves r4-r11, the
@ EXC_RETURN value and (for a task that used the FPU) s16-s31 on the outgoing task's stack,
@ switches PSP under BASEPRI and returns to the other task. Task A yields by SVC, task B by
@ setting PENDSVSET itself, and task B uses the FPU, so its frames are extended ones. The
@ tasks print on the UART0 console at 115200 bit/s from the 16 MHz reset clock.
@   0x20000000 ticks     0x20000004 current task (0 or 1)   0x20000008/c saved PSP of each task
@   0x20000010 task A passes   0x20000014 task B passes   0x20000018 SVC calls
@   0x2000001c 1 once the first task runs   0x20000020 task B's float sum
@ Handlers run on MSP (stack top 0x20000400); task A's stack tops at 0x20000800, B's at 0x20000c00.
  .syntax unified
  .cpu cortex-m4
  .thumb

  .equ STATE, 0x20000000
  .equ TASK_A_TOP, 0x20000800
  .equ TASK_B_TOP, 0x20000c00
  .equ ICSR, 0xE000ED04
  .equ PENDSVSET, 1 << 28
  .equ SHPR3, 0xE000ED20
  .equ SYST_CSR, 0xE000E010
  .equ UART0, 0x4000C000

  .section .vectors, "a"
  .word 0x20000400          @ initial MSP
  .word Reset_Handler
  .word Park                @ NMI
  .word Park                @ HardFault
  .word Park                @ MemManage
  .word Park                @ BusFault
  .word Park                @ UsageFault
  .word 0, 0, 0, 0
  .word SVC_Handler
  .word Park                @ DebugMonitor
  .word 0
  .word PendSV_Handler
  .word SysTick_Handler

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  @ UART0 on PA0/PA1: clocks, pins, 115200 8-N-1 from 16 MHz (IBRD 8, FBRD 44).
  ldr r0, =0x400FE618       @ RCGCUART
  movs r1, #1
  str r1, [r0]
  ldr r0, =0x400FE608       @ RCGCGPIO
  str r1, [r0]
  ldr r0, =0x400FEA08       @ PRGPIO: wait until port A is ready
1:ldr r2, [r0]
  tst r2, #1
  beq 1b
  ldr r0, =0x400FEA18       @ PRUART: and UART0
1:ldr r2, [r0]
  tst r2, #1
  beq 1b
  ldr r0, =0x40004000       @ GPIO port A
  movs r1, #3
  str r1, [r0, #0x420]      @ AFSEL
  str r1, [r0, #0x51C]      @ DEN
  movs r1, #0x11
  str r1, [r0, #0x52C]      @ PCTL
  ldr r0, =UART0
  movs r1, #0
  str r1, [r0, #0x30]       @ CTL: off while configured
  movs r1, #8
  str r1, [r0, #0x24]       @ IBRD
  movs r1, #44
  str r1, [r0, #0x28]       @ FBRD
  movs r1, #0x70
  str r1, [r0, #0x2C]       @ LCRH: 8 bits, FIFOs on
  ldr r1, =0x301
  str r1, [r0, #0x30]       @ CTL: UARTEN TXE RXE

  @ State, and each task's first context: a hardware frame under EXC_RETURN and r4-r11.
  ldr r0, =STATE
  movs r1, #0
  str r1, [r0]
  str r1, [r0, #4]
  str r1, [r0, #0x10]
  str r1, [r0, #0x14]
  str r1, [r0, #0x18]
  str r1, [r0, #0x1C]
  str r1, [r0, #0x20]
  ldr r2, =TASK_A_TOP
  ldr r3, =TaskA
  bl FirstContext
  str r2, [r0, #0x08]
  ldr r2, =TASK_B_TOP
  ldr r3, =TaskB
  bl FirstContext
  str r2, [r0, #0x0C]

  @ The FPU on (CP10/CP11 full access), lazy stacking as at reset.
  ldr r1, =0xE000ED88       @ CPACR
  ldr r2, [r1]
  orr r2, r2, #0xF << 20
  str r2, [r1]
  dsb
  isb

  @ PendSV lowest, SysTick above it; SysTick every 4000 cycles from the processor clock.
  ldr r1, =SHPR3
  ldr r2, =0x40E00000
  str r2, [r1]
  ldr r1, =SYST_CSR
  ldr r2, =3999
  str r2, [r1, #4]          @ RVR
  movs r2, #0
  str r2, [r1, #8]          @ CVR
  movs r2, #7
  str r2, [r1]              @ CSR: enable, interrupt, processor clock

  @ The first task starts from SVC_Handler, on the main stack from its top again.
  ldr r1, =0x20000400
  msr msp, r1
  movs r1, #0
  msr control, r1
  cpsie i
  dsb
  isb
  svc #0
  b Park                    @ never comes back here

  @ r2: a task's stack top, r3: its entry. Leaves r2 at its saved PSP: eight hardware words
  @ (pc = entry, xpsr = Thumb, lr = Park), then EXC_RETURN (thread, PSP, basic frame), then
  @ r4-r11 (never read before written).
  .thumb_func
FirstContext:
  subs r2, #32
  str r3, [r2, #24]
  mov r3, #0x01000000
  str r3, [r2, #28]
  ldr r3, =Park
  str r3, [r2, #20]
  subs r2, #4
  mvn r3, #2                @ 0xFFFFFFFD
  str r3, [r2]
  subs r2, #32
  bx lr

  .thumb_func
  .global TaskA
TaskA:
  ldr r4, =STATE
TaskALoop:
  ldr r5, [r4, #0x10]
  adds r5, #1
  str r5, [r4, #0x10]
  movs r0, #'A'
  bl PutChar
  .global TaskAYield
TaskAYield:
  svc #0                    @ give the core to the other task
  b TaskALoop

  .thumb_func
  .global TaskB
TaskB:
  ldr r4, =STATE
TaskBLoop:
  ldr r5, [r4, #0x14]
  adds r5, #1
  str r5, [r4, #0x14]
  .global TaskBWork
TaskBWork:
  movs r0, #'B'
  bl PutChar
  movs r0, #'\n'
  bl PutChar
  vldr s0, [r4, #0x20]      @ the FPU in use: this task's frames are extended from now on
  vmov s1, r5
  vcvt.f32.u32 s1, s1
  vadd.f32 s0, s0, s1
  vstr s0, [r4, #0x20]
  ldr r6, =200              @ busy for a while: SysTick preempts here
1:subs r6, #1
  bne 1b
  ldr r0, =ICSR             @ yield without an SVC
  ldr r1, =PENDSVSET
  str r1, [r0]
  dsb
  isb
  b TaskBLoop

  @ r0: the byte; waits while the transmit FIFO is full.
  .thumb_func
  .global PutChar
PutChar:
  ldr r1, =UART0
1:ldr r2, [r1, #0x18]       @ FR
  tst r2, #0x20             @ TXFF
  bne 1b
  str r0, [r1]
  bx lr

  @ The first SVC starts task A from its prepared context; every later one is a yield.
  .thumb_func
  .global SVC_Handler
SVC_Handler:
  ldr r0, =STATE
  ldr r1, [r0, #0x18]
  adds r1, #1
  str r1, [r0, #0x18]
  ldr r1, [r0, #0x1C]
  cbz r1, StartFirst
  ldr r0, =ICSR
  ldr r1, =PENDSVSET
  str r1, [r0]
  bx lr
StartFirst:
  movs r1, #1
  str r1, [r0, #0x1C]
  ldr r0, [r0, #0x08]       @ task A's saved PSP
  ldmia r0!, {r4-r11, lr}
  msr psp, r0
  isb
  .global SVCStartReturn
SVCStartReturn:
  bx lr

  .thumb_func
  .global SysTick_Handler
SysTick_Handler:
  ldr r0, =STATE
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  ldr r0, =ICSR
  ldr r1, =PENDSVSET
  str r1, [r0]
  bx lr

  @ Saves the outgoing task's context below its hardware frame, picks the other task with
  @ BASEPRI raised, and returns into it with the EXC_RETURN value it was saved with.
  .thumb_func
  .global PendSV_Handler
PendSV_Handler:
  mrs r0, psp
  isb
  tst lr, #0x10
  it eq
  vstmdbeq r0!, {s16-s31}
  stmdb r0!, {r4-r11, lr}
  push {r0, lr}
  movs r0, #0x20
  msr basepri, r0
  dsb
  isb
  pop {r0}
  bl SwitchTask
  movs r1, #0
  msr basepri, r1
  pop {lr}
  ldmia r0!, {r4-r11, lr}
  tst lr, #0x10
  it eq
  vldmiaeq r0!, {s16-s31}
  msr psp, r0
  isb
  .global PendSVReturn
PendSVReturn:
  bx lr

  @ r0: the outgoing task's PSP; returns the incoming one's.
  .thumb_func
  .global SwitchTask
SwitchTask:
  ldr r1, =STATE
  ldr r2, [r1, #4]          @ current task
  add r3, r1, #8
  str r0, [r3, r2, lsl #2]
  eor r2, r2, #1
  str r2, [r1, #4]
  ldr r0, [r3, r2, lsl #2]
  bx lr

  .thumb_func
  .global Park
Park:
  b Park
  .pool
