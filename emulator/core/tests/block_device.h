// A device that only occupies an address range: reads give 0, writes are dropped, no read has a
// side effect. Tests of the page tables and the access gate attach these to see which device an
// address reaches; `clocked_` turns its clock off to show a gate noticing it.
#ifndef QUORVEL_EMULATOR_CORE_TESTS_BLOCK_DEVICE_H
#define QUORVEL_EMULATOR_CORE_TESTS_BLOCK_DEVICE_H

#include <cstdint>
#include <string_view>

#include "seams/board_interfaces.h"

namespace quorvel::sim::test {

class Block final : public MmioDevice {
 public:
  Block(std::uint32_t base, std::uint32_t size) : base_(base), size_(size) {}
  std::string_view name() const override { return "BLOCK"; }
  std::uint32_t base() const override { return base_; }
  std::uint32_t size() const override { return size_; }
  bool clocked() const override { return clocked_; }
  std::uint32_t read(std::uint32_t, unsigned) override { return 0; }
  void write(std::uint32_t, unsigned, std::uint32_t) override {}
  bool read_has_side_effects(std::uint32_t) const override { return false; }
  bool clocked_ = true;

 private:
  std::uint32_t base_, size_;
};

}  // namespace quorvel::sim::test

#endif
