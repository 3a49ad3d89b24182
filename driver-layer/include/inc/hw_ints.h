// Exception and interrupt numbers of the TM4C123GH6PM, counted as vector numbers
// (interrupt request number = vector number - 16).
#ifndef QUORVEL_INC_HW_INTS_H
#define QUORVEL_INC_HW_INTS_H

// Core exceptions.
#define FAULT_NMI 2u
#define FAULT_HARD 3u
#define FAULT_MPU 4u
#define FAULT_BUS 5u
#define FAULT_USAGE 6u
#define FAULT_SVCALL 11u
#define FAULT_DEBUG 12u
#define FAULT_PENDSV 14u
#define FAULT_SYSTICK 15u

// Device interrupts used or named by quorvel.
#define INT_GPIOA_TM4C123 16u
#define INT_UART0_TM4C123 21u
#define INT_UART1_TM4C123 22u
#define INT_QEI0_TM4C123 29u
#define INT_ADC0SS0_TM4C123 30u
#define INT_ADC0SS1_TM4C123 31u
#define INT_ADC0SS2_TM4C123 32u
#define INT_ADC0SS3_TM4C123 33u
#define INT_UART2_TM4C123 49u
#define INT_PWM1_FAULT_TM4C123 154u

#define INT_ADC0SS0 INT_ADC0SS0_TM4C123
#define INT_UART0 INT_UART0_TM4C123

#define NUM_INTERRUPTS_TM4C123 155u
#define NUM_INTERRUPTS NUM_INTERRUPTS_TM4C123

#endif
