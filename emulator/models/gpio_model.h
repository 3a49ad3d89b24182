// One GPIO port (A-F) on its APB aperture: pin direction, address-masked data, pad settings,
// the commit lock of the protected pins, analog mode, pin multiplexing and pin interrupts.
//   MMIO:       APB base (A 0x40004000, B 0x40005000, C 0x40006000, D 0x40007000,
//               E 0x40024000, F 0x40025000), 4 KB each; the AHB aperture
//               (GpioAhbAperture) reaches the same model when GPIOHBCTL selects it.
//   Interrupt:  port A-E = IRQ 0-4, port F = IRQ 30; line = RIS & IM.
//   Not modelled: electrical behaviour of drive strength, slew rate and open drain (stored
//   only), ADC and uDMA triggers from pins (ADCCTL/DMACTL stored only), what an alternate
//   function does with a pin (UART bytes go to BoardEvents, not through pin levels).
// Invariants: a pin reported by pin_changed is a GPIO output (DIR=1, DEN=1, AFSEL=0) and its
// level differs from the last one reported for it; pins the port lacks (PE6-7, PF5-7) read 0
// and ignore writes; protected bits change only through the LOCK/CR sequence.
#ifndef QUORVEL_EMULATOR_MODELS_GPIO_MODEL_H
#define QUORVEL_EMULATOR_MODELS_GPIO_MODEL_H

#include <array>
#include <cstdint>
#include <optional>

#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class GpioModel final : public RegisterDevice, public PinQuery {
 public:
  static constexpr std::uint32_t kUnlockKey = 0x4C4F434B;

  // APB base address and IRQ of port 'A'..'F'.
  static std::uint32_t ApbBase(char port);
  static unsigned Irq(char port);

  GpioModel(BoardContext& context, char port, std::uint32_t base);

  // Clocked, and answering on the APB aperture (GpioAhbAperture asks for the other one).
  bool clocked() const override { return clocked_on(Aperture::Apb); }
  bool clocked_on(Aperture aperture) const;

  // PinQuery. Answers for this port only; other ports' pins read as not analog.
  bool analog_mode(char port, unsigned pin) const override;

  // The level the outside world drives onto an input pin (nullopt: not driven, so the pad's
  // pull-up or pull-down decides, and low without either). Edge and level interrupts follow.
  void set_external_level(unsigned pin, std::optional<bool> level);

  // The level on the pin as the DATA register reads it (outputs read back their own level).
  bool pin_level(unsigned pin) const;
  char port() const { return port_; }

  // Back to the reset state (power-on, or the SRGPIO bit of this port).
  void reset();

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  std::uint8_t reg(std::size_t row) const;  // a register's pin bits
  std::uint8_t driven_outputs() const;      // GPIO outputs: DIR & DEN & ~AFSEL
  std::uint8_t levels() const;              // what each pin carries
  std::uint8_t commit_protected(const RegisterInfo& reg, std::uint8_t current,
                                std::uint8_t requested) const;
  // Edge and level detection against the levels of the last change, output reports, the line.
  void after_change();
  void report_outputs();
  void update_irq();

  BoardContext& context_;
  char port_;
  std::uint8_t implemented_;          // pins the port has
  std::uint8_t lockable_;             // pins behind the commit lock
  std::uint8_t external_driven_ = 0;  // pins the outside world drives
  std::uint8_t external_level_ = 0;   // and the levels it drives them to
  std::uint8_t levels_ = 0;           // pin levels after the last change
  std::array<std::optional<bool>, 8> reported_{};
  IrqLine irq_line_;
};

}  // namespace quorvel::sim

#endif
