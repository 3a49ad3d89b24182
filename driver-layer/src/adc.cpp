// ADC sample sequencers: trigger and priority, step programming, enables, interrupt status and
// the result FIFO. Interrupt status (ISC) is write-1-to-clear and is only ever written directly
// with the one sequencer's bit. Sequencer numbers above 3 and steps beyond a sequencer's depth
// are ignored, so no call writes outside the sequencer's own fields.
#include "driverlib/adc.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Number of steps and FIFO entries of a sequencer (8, 4, 4, 1): nibble n of ADC_SS_DEPTHS.
uint32_t SequencerDepth(uint32_t ui32SequenceNum) {
  return (ADC_SS_DEPTHS >> (ui32SequenceNum * 4u)) & 0xFu;
}

// Address of a register of sequencer n's block.
uint32_t SequencerRegister(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Offset) {
  return ui32Base + ADC_O_SEQ + ui32SequenceNum * ADC_O_SEQ_STEP + ui32Offset;
}

}  // namespace

void ADCSequenceConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Trigger,
                          uint32_t ui32Priority) {
  if (ui32SequenceNum >= ADC_SEQUENCERS) {
    return;
  }
  const uint32_t ui32Shift = ui32SequenceNum * 4u;
  MmioModify(ui32Base + ADC_O_EMUX, ADC_EMUX_W1C_M, ADC_EMUX_FIELD_M << ui32Shift,
             (ui32Trigger & ADC_EMUX_FIELD_M) << ui32Shift);
  MmioModify(ui32Base + ADC_O_SSPRI, ADC_SSPRI_W1C_M, ADC_SSPRI_FIELD_M << ui32Shift,
             (ui32Priority & ADC_SSPRI_FIELD_M) << ui32Shift);
}

void ADCSequenceStepConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Step,
                              uint32_t ui32Config) {
  if (ui32SequenceNum >= ADC_SEQUENCERS || ui32Step >= SequencerDepth(ui32SequenceNum)) {
    return;
  }
  const uint32_t ui32Shift = ui32Step * ADC_STEP_FIELD_BITS;
  MmioModify(SequencerRegister(ui32Base, ui32SequenceNum, ADC_O_X_SSMUX), ADC_SSMUX_W1C_M,
             ADC_STEP_FIELD_M << ui32Shift, (ui32Config & ADC_STEP_FIELD_M) << ui32Shift);
  MmioModify(SequencerRegister(ui32Base, ui32SequenceNum, ADC_O_X_SSCTL), ADC_SSCTL_W1C_M,
             ADC_STEP_FIELD_M << ui32Shift,
             ((ui32Config >> ADC_STEP_FIELD_BITS) & ADC_STEP_FIELD_M) << ui32Shift);
}

void ADCSequenceEnable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  if (ui32SequenceNum < ADC_SEQUENCERS) {
    MmioModify(ui32Base + ADC_O_ACTSS, ADC_ACTSS_W1C_M, 0u, 1u << ui32SequenceNum);
  }
}

void ADCIntEnable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  if (ui32SequenceNum < ADC_SEQUENCERS) {
    // A status left over from before must not raise the interrupt the moment it is unmasked.
    MmioWrite32(ui32Base + ADC_O_ISC, 1u << ui32SequenceNum);
    MmioModify(ui32Base + ADC_O_IM, ADC_IM_W1C_M, 0u, 1u << ui32SequenceNum);
  }
}

void ADCIntDisable(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  if (ui32SequenceNum < ADC_SEQUENCERS) {
    MmioModify(ui32Base + ADC_O_IM, ADC_IM_W1C_M, 1u << ui32SequenceNum, 0u);
  }
}

void ADCIntClear(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  if (ui32SequenceNum < ADC_SEQUENCERS) {
    MmioWrite32(ui32Base + ADC_O_ISC, 1u << ui32SequenceNum);
  }
}

void ADCProcessorTrigger(uint32_t ui32Base, uint32_t ui32SequenceNum) {
  if (ui32SequenceNum < ADC_SEQUENCERS) {
    MmioWrite32(ui32Base + ADC_O_PSSI, 1u << ui32SequenceNum);
  }
}

int32_t ADCSequenceDataGet(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t* pui32Buffer) {
  if (ui32SequenceNum >= ADC_SEQUENCERS) {
    return 0;
  }
  // One address serves both registers (the FIFO sits just below its status), so the drain
  // needs no saved registers: the ADC handler's stack frame stays small.
  const uint32_t ui32Depth = SequencerDepth(ui32SequenceNum);
  const uint32_t ui32Block = SequencerRegister(ui32Base, ui32SequenceNum, 0u);
  uint32_t ui32Count = 0;
  while (ui32Count < ui32Depth &&
         (MmioRead32(ui32Block + ADC_O_X_SSFSTAT) & ADC_SSFSTAT0_EMPTY) == 0u) {
    pui32Buffer[ui32Count] = MmioRead32(ui32Block + ADC_O_X_SSFIFO);
    ++ui32Count;
  }
  return static_cast<int32_t>(ui32Count);
}
