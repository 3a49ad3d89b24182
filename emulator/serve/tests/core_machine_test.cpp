// The session's machine over the real emulator: the firmware image's banner, readings, PA4 and
// AIN3 samples reach the listener in time order, and a fault comes back as a report naming the
// handler loop and the stacked PC. Uses the built firmware image and a tiny fault image.
#include "serve/core_machine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/elf_image.h"

namespace quorvel::sim::serve {
namespace {

struct Recorder : MachineListener {
  void uart0_byte(double seconds, std::uint8_t byte) override {
    times.push_back(seconds);
    text.push_back(static_cast<char>(byte));
  }
  void pin_changed(double seconds, char port, unsigned pin, bool high) override {
    pins.push_back({seconds, port, pin, high});
    times.push_back(seconds);
  }
  void ain_sample(double seconds, unsigned ain, double volts) override {
    samples.push_back({seconds, ain, volts});
  }
  struct Pin {
    double seconds;
    char port;
    unsigned pin;
    bool high;
  };
  struct Sample {
    double seconds;
    unsigned ain;
    double volts;
  };
  std::string text;
  std::vector<double> times;
  std::vector<Pin> pins;
  std::vector<Sample> samples;
};

std::unique_ptr<ViewMachine> Build(const std::string& image, MachineListener& listener) {
  std::string error;
  MachineFactory factory = CoreBackend().load(image, error);
  EXPECT_TRUE(factory) << error;
  return factory ? factory(listener) : nullptr;
}

TEST(CoreMachine, FirmwareReportsBannerReadingsPinAndSamples) {
  if (!std::filesystem::exists(QUORVEL_FIRMWARE_ELF)) {
    GTEST_SKIP() << "no firmware image at " << QUORVEL_FIRMWARE_ELF;
  }
  Recorder recorder;
  auto machine = Build(QUORVEL_FIRMWARE_ELF, recorder);
  ASSERT_TRUE(machine);
  machine->set_ain3([](double) { return 2.9; });
  machine->run_until(0.05);  // across the change from 16 MHz to 40 MHz
  EXPECT_GE(machine->now(), 0.05);
  EXPECT_LT(machine->now(), 0.05 + 1e-6);  // the last instruction may end a few cycles past
  EXPECT_FALSE(machine->fault());
  // 2.9 V is code 3599, (3599 * 3300) >> 12 = 2899 mV.
  EXPECT_EQ(recorder.text.rfind("ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n2899\r\n", 0), 0u)
      << recorder.text.substr(0, 80);
  ASSERT_FALSE(recorder.pins.empty());
  EXPECT_EQ(recorder.pins.back().port, 'A');
  EXPECT_EQ(recorder.pins.back().pin, 4u);
  EXPECT_TRUE(recorder.pins.back().high);
  ASSERT_GE(recorder.samples.size(), 8u);
  for (const auto& sample : recorder.samples) {
    EXPECT_EQ(sample.ain, 3u);
    EXPECT_EQ(sample.volts, 2.9);
    EXPECT_LE(sample.seconds, 0.05);
  }
  EXPECT_TRUE(std::is_sorted(recorder.samples.begin(), recorder.samples.end(),
                             [](auto& a, auto& b) { return a.seconds < b.seconds; }));
  EXPECT_LE(recorder.times.back(), 0.05);

  // A later input takes over from the next conversion on.
  machine->set_ain3([](double) { return 0.5; });
  const std::size_t before = recorder.samples.size();
  machine->run_until(0.1);
  ASSERT_GT(recorder.samples.size(), before);
  EXPECT_EQ(recorder.samples.back().volts, 0.5);
  EXPECT_FALSE(recorder.pins.back().high);
}

TEST(CoreMachine, FaultNamesTheHandlerAndTheStackedPc) {
  Recorder recorder;
  auto machine = Build(QUORVEL_SERVE_FAULT_IMAGE, recorder);
  ASSERT_TRUE(machine);
  machine->run_until(0.01);
  const auto fault = machine->fault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->handler, "FaultISR");
  EXPECT_EQ(fault->exception, "HardFault");
  EXPECT_NE(fault->cfsr & 0x0200u, 0u);  // PRECISERR: the load of an unclocked block
  EXPECT_EQ(fault->bfar, 0x40004400u);
  const ElfImage image = ElfImage::Load(QUORVEL_SERVE_FAULT_IMAGE);
  const auto reset = image.find_symbol("Reset_Handler");
  ASSERT_TRUE(reset && fault->stacked_pc);
  EXPECT_GE(*fault->stacked_pc, reset->address);
  EXPECT_LT(*fault->stacked_pc, reset->address + reset->size);
  EXPECT_NE(fault->text.find("FaultISR"), std::string::npos) << fault->text;
  // Parked for good: time no longer moves.
  const double parked_at = machine->now();
  machine->run_until(0.02);
  EXPECT_EQ(machine->now(), parked_at);
}

TEST(CoreMachine, KnowsWhetherTheFirmwareReadsUart0) {
  struct Case {
    const char* image;
    bool reads;
  };
  for (const Case& c :
       {Case{QUORVEL_SERVE_READER_IMAGE, true}, Case{QUORVEL_FIRMWARE_ELF, false}}) {
    if (!std::filesystem::exists(c.image)) {
      GTEST_SKIP() << "no image at " << c.image;
    }
    Recorder recorder;
    auto machine = Build(c.image, recorder);
    ASSERT_TRUE(machine);
    machine->set_ain3([](double) { return 1.0; });
    machine->run_until(0.02);
    EXPECT_FALSE(machine->reads_uart0()) << c.image << ": nothing was sent yet";
    machine->send_uart0("hi\r");
    machine->run_until(0.05);
    EXPECT_EQ(machine->reads_uart0(), c.reads) << c.image;
    EXPECT_FALSE(machine->fault())
        << c.image << ": " << (machine->fault() ? machine->fault()->text : "");
  }
}

TEST(CoreMachine, NextEventIsWhatTheClockHasDue) {
  if (!std::filesystem::exists(QUORVEL_FIRMWARE_ELF)) {
    GTEST_SKIP() << "no firmware image at " << QUORVEL_FIRMWARE_ELF;
  }
  Recorder recorder;
  auto machine = Build(QUORVEL_FIRMWARE_ELF, recorder);
  ASSERT_TRUE(machine);
  machine->set_ain3([](double) { return 1.0; });
  // In the 0.6 s hold after the first low reading, the only things due are the bytes of that
  // reading still leaving the UART: within a millisecond, then nothing before the hold ends.
  machine->run_until(0.1);
  const std::size_t printed = recorder.text.size();
  machine->run_until(0.1 + 1e-3);
  EXPECT_GE(machine->next_event(), machine->now());
  const double idle_until = machine->next_event();
  machine->run_until(std::min(idle_until, 0.5));
  EXPECT_EQ(recorder.text.size(), printed) << "nothing printed before the next event";
}

TEST(CoreMachine, LoadRefusesWhatIsNotAnImage) {
  std::string error;
  EXPECT_FALSE(CoreBackend().load("/nonexistent/quorvel.elf", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quorvel::sim::serve
