// ADC sample sequencers: configuration, processor trigger, interrupt status and result FIFO.
#ifndef QUORVEL_DRIVERLIB_ADC_H
#define QUORVEL_DRIVERLIB_ADC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ADC_TRIGGER_PROCESSOR 0x00000000u

// Step configuration: the channel in bits 3:0, the step's control nibble (D, END, IE, TS)
// in bits 7:4.
#define ADC_CTL_CH0 0x00000000u
#define ADC_CTL_CH1 0x00000001u
#define ADC_CTL_CH2 0x00000002u
#define ADC_CTL_CH3 0x00000003u
#define ADC_CTL_D 0x00000010u
#define ADC_CTL_END 0x00000020u
#define ADC_CTL_IE 0x00000040u
#define ADC_CTL_TS 0x00000080u

void ADCSequenceConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Trigger,
                          uint32_t ui32Priority);
void ADCSequenceStepConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Step,
                              uint32_t ui32Config);
void ADCSequenceEnable(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCIntEnable(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCIntDisable(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCIntClear(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCProcessorTrigger(uint32_t ui32Base, uint32_t ui32SequenceNum);
int32_t ADCSequenceDataGet(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t* pui32Buffer);

#ifdef __cplusplus
}
#endif

#endif
