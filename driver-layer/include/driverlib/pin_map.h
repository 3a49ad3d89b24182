// Pin-multiplexer selections for GPIOPinConfigure: 0xPPPPSSFF with PPPP the port
// (0 = A, 1 = B, ...), SS the bit position of the pin's field in GPIOPCTL, FF the function code.
#ifndef QUORVEL_DRIVERLIB_PIN_MAP_H
#define QUORVEL_DRIVERLIB_PIN_MAP_H

#define GPIO_PA0_U0RX 0x00000001u
#define GPIO_PA1_U0TX 0x00000401u

#endif
