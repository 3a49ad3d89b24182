// Base of the fault-injection overlays: an MMIO device attached ahead of a model (see
// BoardOptions::overlays) that answers for the model's address range and forwards every access
// to it, so that a fault can change what the firmware sees of a few registers. Invariant: until
// bind() names the model, nothing reaches it (the guest does not run before the board is built).
#ifndef QUORVEL_EMULATOR_FAULTS_OVERLAY_H
#define QUORVEL_EMULATOR_FAULTS_OVERLAY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class Overlay : public MmioDevice {
 public:
  Overlay(std::string name, std::uint32_t base, std::uint32_t size)
      : name_(std::move(name)), base_(base), size_(size) {}

  std::string_view name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::uint32_t size() const override { return size_; }
  bool clocked() const override { return inner_ != nullptr && inner_->clocked(); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    return inner_ != nullptr ? inner_->read(offset, size) : 0;
  }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    if (inner_ != nullptr) {
      inner_->write(offset, size, value);
    }
  }
  bool read_has_side_effects(std::uint32_t offset) const override {
    return inner_ != nullptr && inner_->read_has_side_effects(offset);
  }

 protected:
  void bind_inner(MmioDevice& inner) { inner_ = &inner; }
  MmioDevice* inner() const { return inner_; }

 private:
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
  MmioDevice* inner_ = nullptr;
};

}  // namespace quorvel::sim

#endif
