// GPIO pin configuration and masked data writes (APB aperture).
#ifndef QUORVEL_DRIVERLIB_GPIO_H
#define QUORVEL_DRIVERLIB_GPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_PIN_0 0x00000001u
#define GPIO_PIN_1 0x00000002u
#define GPIO_PIN_2 0x00000004u
#define GPIO_PIN_3 0x00000008u
#define GPIO_PIN_4 0x00000010u
#define GPIO_PIN_5 0x00000020u
#define GPIO_PIN_6 0x00000040u
#define GPIO_PIN_7 0x00000080u

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins);
// Value bits line up with pin masks: raising pin 4 takes 0x10 in both arguments, while a value of
// 1 drives it low.
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val);
// Levels stay in pin position, so a high pin 4 reads 0x10.
int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeADC(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
// Sets only the PCTL code; GPIOPinTypeUART switches the pin to its alternate function.
void GPIOPinConfigure(uint32_t ui32PinConfig);

#ifdef __cplusplus
}
#endif

#endif
