// The models together, driven with the register sequence of the firmware's bring-up: system
// control feeds the clocks of GPIO, UART and ADC, GPIO answers the ADC's analog-mode question,
// and the virtual clock follows the frequency changes that system control reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/adc_model.h"
#include "models/gpio_model.h"
#include "models/sysctl_model.h"
#include "models/tests/model_fakes.h"
#include "models/uart_model.h"
#include "models/waveform.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

class BoardSequence : public ::testing::Test {
 protected:
  BoardSequence() {
    board.scheduler.set_hz(16'000'000);
    sysctl.set_clock_change_listener([this](std::uint32_t hz) { board.scheduler.set_hz(hz); });
    board.context.clocks = &sysctl;
    board.context.pins = &porte;
    board.analog.set(3, ParseWaveform("2.0"));
  }

  // Polls a register until (value & mask) == want, letting virtual time pass between reads.
  void wait_for(MmioDevice& device, std::uint32_t offset, std::uint32_t mask, std::uint32_t want) {
    for (int polls = 0; polls < 100000; ++polls) {
      if ((device.read(offset, 4) & mask) == want) {
        return;
      }
      board.scheduler.advance(5);
    }
    FAIL() << device.name() << " offset " << offset << " never reached the value";
  }

  void enable(std::uint32_t rcgc, std::uint32_t bit, MmioDevice& device) {
    sysctl.write(rcgc, 4, sysctl.read(rcgc, 4) | bit);
    wait_for(sysctl, rcgc + 0x400, bit, bit);  // PRx
    ASSERT_TRUE(device.clocked());
  }

  TestBoard board;
  DeviceOptions options;
  SysCtlModel sysctl{board.context, options};
  GpioModel porta{board.context, 'A', GpioModel::ApbBase('A')};
  GpioModel porte{board.context, 'E', GpioModel::ApbBase('E')};
  UartModel uart0{board.context, 0, UartModel::Base(0)};
  AdcModel adc0{board.context, 0, AdcModel::kAdc0Base};
};

TEST_F(BoardSequence, BringUpThenOneBatchAndOneByte) {
  // 40 MHz from the PLL on the 16 MHz crystal, through RCC alone.
  std::uint32_t rcc = (sysctl.read(0x060, 4) | (1u << 11)) & ~(1u << 22);
  sysctl.write(0x060, 4, rcc);
  rcc = (rcc & ~(0x30u | 0x7C0u | (1u << 13) | 1u)) | 0x540u;
  sysctl.write(0x058, 4, 1u << 6);
  sysctl.write(0x060, 4, rcc);
  rcc = (rcc & ~(0xFu << 23)) | (4u << 23) | (1u << 22);
  sysctl.write(0x060, 4, rcc);
  wait_for(sysctl, 0x050, 1u << 6, 1u << 6);
  sysctl.write(0x060, 4, rcc & ~(1u << 11));
  ASSERT_EQ(sysctl.system_clock_hz(), 40'000'000u);
  ASSERT_EQ(board.scheduler.cycles_for_seconds(1e-3), 40'000u) << "clock heard the change";

  EXPECT_FALSE(porta.clocked());
  enable(0x608, 1u << 0, porta);
  porta.write(0x400, 4, 0x10);  // PA4 output, digital, driven low
  porta.write(0x51C, 4, 0x10);
  porta.write(0x040, 4, 0x00);
  ASSERT_EQ(board.events.pins.size(), 1u);
  EXPECT_FALSE(board.events.pins[0].high);

  enable(0x618, 1u << 0, uart0);
  uart0.write(0x030, 4, 0);
  uart0.write(0x024, 4, 21);
  uart0.write(0x028, 4, 45);
  uart0.write(0x02C, 4, 0x70);
  uart0.write(0x030, 4, 0x301);

  enable(0x638, 1u << 0, adc0);
  enable(0x608, 1u << 4, porte);
  porte.write(0x528, 4, 0x01);  // PE0 analog: AMSEL on, DEN off
  adc0.write(0x040, 4, 0x33333333);
  adc0.write(0x044, 4, 0x60000000);
  adc0.write(0x008, 4, 0x1);
  adc0.write(0x000, 4, 0x1);

  const Cycles trigger = board.scheduler.now();
  adc0.write(0x028, 4, 0x1);
  uart0.write(0x000, 4, '7');
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.samples.size(), 8u);
  EXPECT_EQ(board.events.samples.back().at, trigger + Cycles{8} * 40) << "1 us per conversion";
  for (const auto& s : board.events.samples) {
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.code, 2482u);  // floor(2.0 * 4096 / 3.3)
  }
  EXPECT_TRUE(board.interrupts.asserted(14));
  ASSERT_EQ(board.events.bytes.size(), 1u);
  EXPECT_EQ(board.events.bytes[0].at, trigger + 3473);
}

}  // namespace
}  // namespace quorvel::sim
