// GPIO pin configuration and masked data access on the APB aperture. Every configuration call
// read-modify-writes only the bits of the pins it names, so other pins of the port keep their
// setup and level. Pin-map selections outside ports A-F or outside the PCTL layout are ignored
// rather than written somewhere else.
#include "driverlib/gpio.h"

#include "mmio.h"
#include "tm4c123_registers.h"

namespace {

// Direction, function, pad and mode registers, in the order a pin is reconfigured: direction
// and function first, then drive and pulls, the digital enable, and the analog mode last.
enum PadRegister : uint32_t {
  PAD_DIR,
  PAD_AFSEL,
  PAD_DR2R,
  PAD_DR4R,
  PAD_DR8R,
  PAD_ODR,
  PAD_PUR,
  PAD_PDR,
  PAD_SLR,
  PAD_DEN,
  PAD_AMSEL,
  PAD_COUNT
};

const uint16_t g_pui16PadOffset[PAD_COUNT] = {
    GPIO_O_DIR, GPIO_O_AFSEL, GPIO_O_DR2R, GPIO_O_DR4R, GPIO_O_DR8R,  GPIO_O_ODR,
    GPIO_O_PUR, GPIO_O_PDR,   GPIO_O_SLR,  GPIO_O_DEN,  GPIO_O_AMSEL,
};

constexpr uint32_t Pad(PadRegister eRegister) { return 1u << eRegister; }

// For each register in ui32Touch, sets the pins' bits when the register is in ui32Set and
// clears them otherwise. The registers are visited in table order.
void SetPinType(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Touch, uint32_t ui32Set) {
  for (const uint16_t* pui16Offset = g_pui16PadOffset; ui32Touch != 0u;
       ++pui16Offset, ui32Touch >>= 1, ui32Set >>= 1) {
    if ((ui32Touch & 1u) != 0u) {
      MmioModify(ui32Port + *pui16Offset, GPIO_PAD_W1C_M, ui8Pins,
                 (ui32Set & 1u) != 0u ? ui8Pins : 0u);
    }
  }
}

// Push-pull, 2 mA, no pulls, no slew-rate control.
constexpr uint32_t PAD_2MA_PUSH_PULL = Pad(PAD_DR2R) | Pad(PAD_DR4R) | Pad(PAD_DR8R) |
                                       Pad(PAD_ODR) | Pad(PAD_PUR) | Pad(PAD_PDR) | Pad(PAD_SLR);

}  // namespace

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins) {
  SetPinType(ui32Port, ui8Pins,
             Pad(PAD_DIR) | Pad(PAD_AFSEL) | PAD_2MA_PUSH_PULL | Pad(PAD_DEN) | Pad(PAD_AMSEL),
             Pad(PAD_DIR) | Pad(PAD_DR2R) | Pad(PAD_DEN));
}

void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val) {
  MmioWrite32(ui32Port + GPIO_O_DATA + (static_cast<uint32_t>(ui8Pins) << GPIO_DATA_PINS_S),
              ui8Val);
}

int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins) {
  return static_cast<int32_t>(
      MmioRead32(ui32Port + GPIO_O_DATA + (static_cast<uint32_t>(ui8Pins) << GPIO_DATA_PINS_S)));
}

void GPIOPinTypeADC(uint32_t ui32Port, uint8_t ui8Pins) {
  SetPinType(
      ui32Port, ui8Pins,
      Pad(PAD_DIR) | Pad(PAD_AFSEL) | Pad(PAD_PUR) | Pad(PAD_PDR) | Pad(PAD_DEN) | Pad(PAD_AMSEL),
      Pad(PAD_AMSEL));
}

void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins) {
  // The peripheral drives the direction of a pin with its alternate function on.
  SetPinType(ui32Port, ui8Pins, Pad(PAD_AFSEL) | PAD_2MA_PUSH_PULL | Pad(PAD_DEN) | Pad(PAD_AMSEL),
             Pad(PAD_AFSEL) | Pad(PAD_DR2R) | Pad(PAD_DEN));
}

void GPIOPinConfigure(uint32_t ui32PinConfig) {
  // A selection is good when its port is A-F, its shift names a PCTL field (0, 4, ... 28) and
  // its code fits the field: no bit outside those may be set.
  if (ui32PinConfig >= (GPIO_APB_PORTS << GPIO_PINMAP_PORT_S) ||
      (ui32PinConfig & GPIO_PINMAP_BAD_M) != 0u) {
    return;
  }
  const uint32_t ui32PortIndex = ui32PinConfig >> GPIO_PINMAP_PORT_S;
  const uint32_t ui32Shift = (ui32PinConfig & GPIO_PINMAP_SHIFT_M) >> GPIO_PINMAP_SHIFT_S;
  const uint32_t ui32Code = ui32PinConfig & GPIO_PINMAP_CODE_M;
  uint32_t ui32Port = GPIO_PORTA_BASE + ui32PortIndex * GPIO_PORT_STRIDE;
  if (ui32PortIndex >= GPIO_APB_LOW_PORTS) {
    ui32Port += GPIO_PORTE_BASE - (GPIO_PORTA_BASE + GPIO_APB_LOW_PORTS * GPIO_PORT_STRIDE);
  }
  MmioModify(ui32Port + GPIO_O_PCTL, GPIO_PCTL_W1C_M, GPIO_PCTL_FIELD_M << ui32Shift,
             ui32Code << ui32Shift);
}
