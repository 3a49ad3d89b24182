// One ADC module (ADC0 or ADC1): four sample sequencers sharing one converter, processor and
// "always" triggers, step configuration (SSMUX/SSCTL), result FIFOs of 8/4/4/1 words with
// overflow and underflow status, and the per-sequencer interrupts.
//   MMIO:       ADC0 0x40038000, ADC1 0x40039000, 4 KB each.
//   Interrupts: ADC0 SS0-3 = IRQ 14-17, ADC1 SS0-3 = IRQ 48-51; line n = RIS.INRn & IM.MASKn.
//   Timing:     one conversion takes 16 ADC clocks at the 1 Msps rate (1 us at 16 MHz), longer
//               in proportion at the lower PC rates; each one is an event on the Scheduler, and
//               the input is sampled at the moment its conversion completes.
//   Not modelled: differential pairs (D converts the positive input single-ended, logged
//   once), hardware averaging (SAC), the digital comparators, dithering and phase delay,
//   triggers other than processor (PSSI) and always, GSYNC/SYNCWAIT. The temperature sensor
//   (TS) reads a fixed 25 degC.
// Invariants: the FIFO of sequencer n never holds more than its depth; a conversion's code is
// min(4095, floor(V * 4096 / 3.3)) with V clamped at 0, or kInvalidCode when the input pin is
// not in analog mode; results change only in conversion events and FIFO reads.
#ifndef QUORVEL_EMULATOR_MODELS_ADC_MODEL_H
#define QUORVEL_EMULATOR_MODELS_ADC_MODEL_H

#include <array>
#include <cstdint>
#include <optional>

#include "models/event_tracker.h"
#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class AdcModel final : public RegisterDevice {
 public:
  static constexpr std::uint32_t kAdc0Base = 0x40038000;
  static constexpr std::uint32_t kAdc1Base = 0x40039000;
  static constexpr unsigned kSequencers = 4;
  static constexpr std::array<unsigned, kSequencers> kDepth = {8, 4, 4, 1};
  static constexpr double kFullScaleVolts = 3.3;
  // ADC clocks per conversion at the 1 Msps rate.
  static constexpr unsigned kClocksPerConversion = 16;
  // Code a conversion yields when its input pin is not in analog mode (the pad is cut off
  // from the converter): 0, with a warning.
  static constexpr std::uint16_t kInvalidCode = 0;
  // The `ain` that BoardEvents::adc_sample names for a temperature-sensor step.
  static constexpr unsigned kTemperatureSensorInput = 16;

  // IRQ of sequencer `seq` of ADC `index`.
  static unsigned Irq(unsigned index, unsigned seq);
  // The conversion of one voltage, as the converter does it.
  static std::uint16_t Code(double volts);

  AdcModel(BoardContext& context, unsigned index, std::uint32_t base);

  bool clocked() const override;
  unsigned index() const { return index_; }

  // Back to the reset state (power-on, or the SRADC bit of this module).
  void reset();

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  struct Sequencer {  // the result FIFO and trigger state; its registers are in the table
    std::array<std::uint16_t, 8> fifo{};
    unsigned head = 0;  // next slot written
    unsigned tail = 0;  // next slot read
    unsigned count = 0;
    bool pending = false;  // triggered, waiting for the converter
  };

  struct Run {  // the sequence the converter is working through
    unsigned seq = 0;
    unsigned step = 0;
    Cycles start = 0;                // when its first conversion began
    std::uint64_t adc_clock_hz = 0;  // fixed for the whole run
  };

  bool enabled(unsigned seq) const;                  // ACTSS.ASENn
  std::uint32_t trigger_source(unsigned seq) const;  // EMUX.EMn
  void set_status_bit(std::size_t row, unsigned seq);
  std::uint32_t pop_result(unsigned seq, bool pop);
  std::uint32_t fifo_status(unsigned seq) const;
  void trigger(unsigned seq);
  // Starts the pending sequencer of the highest priority, its run beginning at `at` (now when
  // not given).
  void start_next(std::optional<Cycles> at = std::nullopt);
  void schedule_conversion();
  void conversion_due();  // the conversion event
  void complete_conversion();
  void finish_run();
  std::uint64_t clocks_per_conversion() const;
  std::uint64_t adc_clock_hz() const;
  Cycles cycles_for_conversions(unsigned n) const;
  std::uint16_t convert(unsigned ain, bool temperature, double seconds);
  void push_result(unsigned seq, std::uint16_t code);
  void update_irq();
  void update_irq(unsigned seq);

  BoardContext& context_;
  unsigned index_;
  EventTracker events_;
  std::array<Sequencer, kSequencers> seq_{};
  std::optional<Run> run_;
  std::optional<EventTracker::Handle> conversion_event_;
  std::array<bool, 16> warned_not_analog_{};
  std::array<IrqLine, kSequencers> irq_lines_{};
};

}  // namespace quorvel::sim

#endif
