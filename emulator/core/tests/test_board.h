// Test fixture pieces for machine tests: a recording Diagnostics, a scriptable MMIO test
// device at 0x400F0000 with two interrupt lines, and a helper that loads a test image.
#ifndef QUORVEL_EMULATOR_CORE_TESTS_TEST_BOARD_H
#define QUORVEL_EMULATOR_CORE_TESTS_TEST_BOARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/machine.h"

namespace quorvel::sim::test {

inline std::string ImagePath(const std::string& name) {
  return std::string(QUORVEL_TEST_IMAGES) + "/" + name + ".elf";
}

class RecordingDiagnostics final : public Diagnostics {
 public:
  void warning(std::string_view source, std::string message) override {
    messages.push_back("warning " + std::string(source) + ": " + message);
  }
  void guest_error(std::string_view source, std::string message) override {
    messages.push_back("guest_error " + std::string(source) + ": " + message);
  }
  std::vector<std::string> messages;
};

// Registers: 0x0 STATUS (RO, set by the test), 0x4 ACK0 / 0x8 ACK1 (write: drop line 0 / 1),
// 0xC DATA (RW), 0x10 FIFO (each read pops; reads 1 from the `fifo_exit`-th pop on, else 0),
// 0x14 NOISY (reads STATUS and reports a warning each time, when `report` is set).
class TestDevice final : public MmioDevice {
 public:
  struct Access {
    bool write;
    std::uint32_t offset;
    std::uint32_t value;
    Cycles cycle;
  };
  TestDevice(InterruptSink& irqs, const Scheduler& clock) : irqs_(irqs), clock_(clock) {}
  std::string_view name() const override { return "TESTDEV"; }
  std::uint32_t base() const override { return 0x400F0000u; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return clocked_; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    std::uint32_t value = 0;
    if (offset == 0x0) value = status;
    if (offset == 0xC) value = data;
    if (offset == 0x10) value = ++fifo >= fifo_exit ? 1u : 0u;
    if (offset == 0x14) {
      value = status;
      if (report != nullptr) report->warning("TESTDEV", "NOISY read");
    }
    accesses.push_back({false, offset, value, clock_.now()});
    return value;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    accesses.push_back({true, offset, value, clock_.now()});
    if (offset == 0x4) set_line(0, false);
    if (offset == 0x8) set_line(1, false);
    if (offset == 0xC) data = value;
  }
  bool read_has_side_effects(std::uint32_t offset) const override { return offset == 0x10; }

  void set_line(unsigned line, bool high) {
    if (high && !lines_[line]) ++rising[line];
    lines_[line] = high;
    irqs_.set_irq_level(line, high);
  }

  bool clocked_ = true;
  std::uint32_t status = 0, data = 0, fifo = 0, fifo_exit = 1;
  Diagnostics* report = nullptr;
  unsigned rising[2] = {0, 0};
  std::vector<Access> accesses;

 private:
  InterruptSink& irqs_;
  const Scheduler& clock_;
  bool lines_[2] = {false, false};
};

// Stands in for system control at 0x400FE000, where the chip gates peripheral clocks: a write
// to 0x0 turns the test device's clock on (bit 0 set) or off.
class ClockControl final : public MmioDevice {
 public:
  explicit ClockControl(TestDevice& gated) : gated_(gated) {}
  std::string_view name() const override { return "CLOCKS"; }
  std::uint32_t base() const override { return 0x400FE000u; }
  std::uint32_t size() const override { return 0x1000; }
  bool clocked() const override { return true; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    return offset == 0 && gated_.clocked_ ? 1u : 0u;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    if (offset == 0) gated_.clocked_ = (value & 1u) != 0;
  }
  bool read_has_side_effects(std::uint32_t) const override { return false; }

 private:
  TestDevice& gated_;
};

// An image, its machine and the test device, ready to run.
struct TestBoard {
  static MachineOptions Options(bool skip = true) {
    MachineOptions options;
    options.skip_loops = skip;
    options.stop_on_breakpoint = true;
    return options;
  }
  // A bkpt is a debug event the core escalates to HardFault, as with no debugger attached, so
  // that a faulting image ends parked in its handler instead of stopping at a breakpoint.
  static MachineOptions ParkingOptions() {
    MachineOptions options = Options();
    options.stop_on_breakpoint = false;
    return options;
  }
  explicit TestBoard(const std::string& image_name, MachineOptions options = Options())
      : image(ElfImage::Load(ImagePath(image_name))),
        machine(image, diagnostics, options),
        device(machine.interrupt_sink(), machine.clock()),
        clock_control(device) {
    machine.attach(device);
    machine.attach(clock_control);
    device.report = &machine.diagnostics();
  }
  void poke(std::uint32_t address, std::uint32_t value) { machine.cpu().write_u32(address, value); }
  std::uint32_t peek(std::uint32_t address) {
    std::uint32_t value = 0;
    machine.cpu().read_u32(address, value);
    return value;
  }
  std::uint32_t symbol(const std::string& name) const {
    auto found = image.find_symbol(name);
    return found ? found->address : 0xFFFFFFFFu;
  }

  ElfImage image;
  RecordingDiagnostics diagnostics;
  Machine machine;
  TestDevice device;
  ClockControl clock_control;
};

}  // namespace quorvel::sim::test

#endif
