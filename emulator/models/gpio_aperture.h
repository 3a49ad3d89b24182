// The AHB aperture of a GPIO port (A 0x40058000 ... F 0x4005D000): the same GpioModel that serves
// the APB aperture, reached at a second address range. GPIOHBCTL in system control picks the
// aperture a port answers on (APB at reset); an access through the other one is refused like an
// access to an unclocked block (a bus fault), which is unconfirmed for this part.
// Invariants: the aperture holds no state of its own; every access goes to the port's model.
#ifndef QUORVEL_EMULATOR_MODELS_GPIO_APERTURE_H
#define QUORVEL_EMULATOR_MODELS_GPIO_APERTURE_H

#include <string>
#include <string_view>

#include "models/gpio_model.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class GpioAhbAperture final : public MmioDevice {
 public:
  static std::uint32_t AhbBase(char port) {
    return 0x40058000u + 0x1000u * static_cast<std::uint32_t>(port - 'A');
  }

  explicit GpioAhbAperture(GpioModel& port)
      : port_(port), name_(std::string(port.name()) + " (AHB)") {}

  std::string_view name() const override { return name_; }
  std::uint32_t base() const override { return AhbBase(port_.port()); }
  std::uint32_t size() const override { return port_.size(); }
  bool clocked() const override { return port_.clocked_on(Aperture::Ahb); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    return port_.read(offset, size);
  }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    port_.write(offset, size, value);
  }
  bool read_has_side_effects(std::uint32_t offset) const override {
    return port_.read_has_side_effects(offset);
  }

 private:
  GpioModel& port_;
  std::string name_;
};

}  // namespace quorvel::sim

#endif
