// ADC model: register table, sequencer arbitration, one conversion per Scheduler event, the
// result FIFOs with their status, and the sequencer interrupt lines.
#include "models/adc_model.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::sim {

namespace {

constexpr std::uint32_t kActss = 0x000;
constexpr std::uint32_t kRis = 0x004;
constexpr std::uint32_t kIm = 0x008;
constexpr std::uint32_t kIsc = 0x00C;
constexpr std::uint32_t kOstat = 0x010;
constexpr std::uint32_t kEmux = 0x014;
constexpr std::uint32_t kUstat = 0x018;
constexpr std::uint32_t kTssel = 0x01C;
constexpr std::uint32_t kSspri = 0x020;
constexpr std::uint32_t kSpc = 0x024;
constexpr std::uint32_t kPssi = 0x028;
constexpr std::uint32_t kSac = 0x030;
constexpr std::uint32_t kDcisc = 0x034;
constexpr std::uint32_t kCtl = 0x038;
constexpr std::uint32_t kSsFirst = 0x040;  // SS0 block; SSn at kSsFirst + n * kSsStride
constexpr std::uint32_t kSsStride = 0x020;
constexpr std::uint32_t kSsMux = 0x00;  // offsets inside a sequencer block
constexpr std::uint32_t kSsCtl = 0x04;
constexpr std::uint32_t kSsFifo = 0x08;
constexpr std::uint32_t kSsFstat = 0x0C;
constexpr std::uint32_t kSsOp = 0x10;
constexpr std::uint32_t kSsDc = 0x14;
constexpr std::uint32_t kDcric = 0xD00;
constexpr std::uint32_t kDcCtlFirst = 0xE00;
constexpr std::uint32_t kDcCmpFirst = 0xE40;
constexpr std::uint32_t kPp = 0xFC0;
constexpr std::uint32_t kPc = 0xFC4;
constexpr std::uint32_t kCc = 0xFC8;

constexpr std::uint32_t kActssBusy = 1u << 16;
constexpr std::uint32_t kEmuxProcessor = 0x0;
constexpr std::uint32_t kEmuxAlways = 0xF;
constexpr std::uint32_t kStepD = 0x1;  // SSCTL nibble bits
constexpr std::uint32_t kStepEnd = 0x2;
constexpr std::uint32_t kStepIe = 0x4;
constexpr std::uint32_t kStepTs = 0x8;
constexpr std::uint32_t kFstatEmpty = 1u << 8;
constexpr std::uint32_t kFstatFull = 1u << 12;
constexpr std::uint32_t kEveryStepD = kStepD * 0x11111111u;  // the D bit of all eight steps
constexpr std::uint32_t kPioscHz = 16'000'000;

// Temperature-sensor output at the fixed 25 degC, by the family's sensor line
// V = 2.7 - (T + 55) / 75 (unconfirmed for this part).
constexpr double kTemperatureSensorVolts = 2.7 - (25.0 + 55.0) / 75.0;

struct AinPin {
  char port;
  unsigned pin;
};
// AIN0..AIN11 pins (unconfirmed pin-mux facts, kept here in one place).
constexpr std::array<AinPin, 12> kAinPins = {{{'E', 3},
                                              {'E', 2},
                                              {'E', 1},
                                              {'E', 0},
                                              {'D', 3},
                                              {'D', 2},
                                              {'D', 1},
                                              {'D', 0},
                                              {'E', 5},
                                              {'E', 4},
                                              {'B', 4},
                                              {'B', 5}}};

// Sequencer n's registers: SSMUXn, SSCTLn and SSDCn hold one nibble per step it has, SSOPn one
// bit per step; the FIFO status reads empty at reset.
constexpr std::array<RegisterInfo, 6> SequencerRows(unsigned seq) {
  const unsigned steps = AdcModel::kDepth[seq];
  const std::uint32_t steps_mask = steps == 8 ? 0xFFFFFFFFu : ((1u << (4 * steps)) - 1u);
  const std::uint32_t base = kSsFirst + seq * kSsStride;
  const int n = static_cast<int>(seq);
  return {
      Reg(base + kSsMux, "SSMUX").writable(steps_mask).named("", n),
      Reg(base + kSsCtl, "SSCTL")
          .writable(steps_mask)
          .tag(steps_mask & kEveryStepD, "differential sampling (SSCTL D)")
          .named("", n),
      Reg(base + kSsFifo, "SSFIFO", Access::Fifo).named("", n),
      Reg(base + kSsFstat, "SSFSTAT", Access::RO).reset(kFstatEmpty).named("", n),
      Reg(base + kSsOp, "SSOP")
          .writable(steps_mask & kEveryStepD)
          .tag(steps_mask & kEveryStepD, "the digital comparators (SSOP)")
          .named("", n),
      Reg(base + kSsDc, "SSDC").writable(steps_mask).named("", n),
  };
}

// offset, mnemonic, access, reset value, writable bits, bits stored but not modelled
constexpr auto kRegisters = RegisterTable(
    std::array{
        Reg(kActss, "ACTSS").writable(0xF),  // BUSY (bit 16) is computed
        Reg(kRis, "RIS", Access::RO),
        Reg(kIm, "IM")
            .writable(0x000F000F)
            .tag(0x000F0000, "digital-comparator interrupts (IM.DCONSS)"),
        Reg(kIsc, "ISC", Access::W1C).writable(0xF),  // reads RIS & IM, clears RIS
        Reg(kOstat, "OSTAT", Access::W1C).writable(0xF),
        Reg(kEmux, "EMUX").writable(0xFFFF),
        Reg(kUstat, "USTAT", Access::W1C).writable(0xF),
        Reg(kTssel, "TSSEL").writable(0x30303030),
        Reg(kSspri, "SSPRI").reset(0x3210).writable(0x3333),
        Reg(kSpc, "SPC").writable(0xF).tag(0xF, "SPC phase delay"),
        Reg(kPssi, "PSSI", Access::WO).writable(0x8800000F).tag(0x88000000, "PSSI GSYNC/SYNCWAIT"),
        Reg(kSac, "SAC").writable(0x7).tag(0x7, "SAC hardware averaging"),
        Reg(kDcisc, "DCISC", Access::W1C).writable(0xFF),
        Reg(kCtl, "CTL").writable(0x43).tag(0x40, "dithering (CTL.DITHER)"),
        Reg(kDcric, "DCRIC", Access::WO)
            .writable(0x00FF00FF)
            .tag(0x00FF00FF, "the digital comparators"),
        Reg(kPp, "PP", Access::RO).reset(0x00B020C7),
        Reg(kPc, "PC").reset(0x7).writable(0xF),
        Reg(kCc, "CC").writable(0xF),
    },
    SequencerRows(0), SequencerRows(1), SequencerRows(2), SequencerRows(3),
    Repeated<8>(Reg(kDcCtlFirst, "DCCTL").writable(0x1F1F).tag(0x1F1F, "the digital comparators"),
                4),
    Repeated<8>(Reg(kDcCmpFirst, "DCCMP").writable(0x0FFF0FFF), 4));
static_assert(RegisterTableIsSorted(kRegisters));

constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kRegisters, offset); }
constexpr std::size_t kActssRow = Row(kActss);
constexpr std::size_t kRisRow = Row(kRis);
constexpr std::size_t kImRow = Row(kIm);
constexpr std::size_t kOstatRow = Row(kOstat);
constexpr std::size_t kEmuxRow = Row(kEmux);
constexpr std::size_t kUstatRow = Row(kUstat);
constexpr std::size_t kSspriRow = Row(kSspri);
constexpr std::size_t kPcRow = Row(kPc);
constexpr std::size_t kCcRow = Row(kCc);
// Rows of each sequencer's six registers, found at compile time: a conversion looks up two of
// them, and a search of the table at run time would cost more than the conversion itself.
constexpr unsigned kSequencerRegisters = 6;  // SSMUX, SSCTL, SSFIFO, SSFSTAT, SSOP, SSDC
constexpr auto kSequencerRows = [] {
  std::array<std::array<std::size_t, kSequencerRegisters>, AdcModel::kSequencers> rows{};
  for (unsigned seq = 0; seq < AdcModel::kSequencers; ++seq) {
    for (unsigned reg = 0; reg < kSequencerRegisters; ++reg) {
      rows[seq][reg] = RowOf(kRegisters, kSsFirst + seq * kSsStride + reg * 4);
    }
  }
  return rows;
}();
// Row of register `reg_offset` (kSsMux ...) of sequencer `seq`.
constexpr std::size_t SequencerRow(unsigned seq, std::uint32_t reg_offset) {
  return kSequencerRows[seq][reg_offset / 4];
}
static_assert(SequencerRow(3, kSsDc) == RowOf(kRegisters, kSsFirst + 3 * kSsStride + kSsDc));

// How many times longer than at 1 Msps a conversion takes at a PC.SR code (125, 250, 500 ksps,
// 1 Msps), 0 for a reserved code.
std::uint64_t RateDivisor(std::uint32_t code) {
  switch (code & 0xF) {
    case 0x1:
      return 8;
    case 0x3:
      return 4;
    case 0x5:
      return 2;
    case 0x7:
      return 1;
    default:
      return 0;
  }
}

std::uint32_t Nibble(std::uint32_t word, unsigned index) { return (word >> (4 * index)) & 0xF; }

}  // namespace

unsigned AdcModel::Irq(unsigned index, unsigned seq) { return (index == 0 ? 14u : 48u) + seq; }

std::uint16_t AdcModel::Code(double volts) {
  if (!(volts > 0)) {  // negative, zero and NaN
    return 0;
  }
  const double code = std::floor(volts * 4096.0 / kFullScaleVolts);
  return code >= 4095.0 ? std::uint16_t{4095} : static_cast<std::uint16_t>(code);
}

AdcModel::AdcModel(BoardContext& context, unsigned index, std::uint32_t base)
    : RegisterDevice(context.diagnostics, "ADC" + std::to_string(index), base, 0x1000, kRegisters),
      context_(context),
      index_(index),
      events_(context.scheduler) {
  reset();
}

void AdcModel::reset() {
  events_.cancel(conversion_event_);
  run_.reset();
  reset_registers();
  seq_.fill(Sequencer{});
  warned_not_analog_.fill(false);
  update_irq();
}

bool AdcModel::clocked() const {
  return context_.clocks != nullptr && context_.clocks->clocked(PeripheralKind::Adc, index_);
}

bool AdcModel::enabled(unsigned seq) const { return (value(kActssRow) >> seq & 1u) != 0; }

std::uint32_t AdcModel::trigger_source(unsigned seq) const { return Nibble(value(kEmuxRow), seq); }

void AdcModel::set_status_bit(std::size_t row, unsigned seq) {
  set_value(row, value(row) | 1u << seq);
}

std::uint32_t AdcModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  if (offset >= kSsFirst && offset < kSsFirst + kSequencers * kSsStride) {
    const unsigned seq = (offset - kSsFirst) / kSsStride;
    switch ((offset - kSsFirst) % kSsStride) {
      case kSsFifo:
        return pop_result(seq, pop);
      case kSsFstat:
        return fifo_status(seq);
      default:
        return RegisterDevice::load(reg, offset, pop);
    }
  }
  switch (offset) {
    case kActss:
      return value(kActssRow) | (run_ ? kActssBusy : 0u);
    case kIsc:
      return value(kRisRow) & value(kImRow) & 0xFu;
    default:
      return RegisterDevice::load(reg, offset, pop);
  }
}

std::uint32_t AdcModel::pop_result(unsigned seq, bool pop) {
  Sequencer& s = seq_[seq];
  if (s.count == 0) {
    if (pop) {
      set_status_bit(kUstatRow, seq);  // underflow: the stale word under the read pointer
    }
    return s.fifo[s.tail];
  }
  const std::uint16_t result = s.fifo[s.tail];
  if (pop) {
    s.tail = (s.tail + 1) % kDepth[seq];
    --s.count;
  }
  return result;
}

std::uint32_t AdcModel::fifo_status(unsigned seq) const {
  const Sequencer& s = seq_[seq];
  return s.tail | (s.head << 4) | (s.count == 0 ? kFstatEmpty : 0u) |
         (s.count == kDepth[seq] ? kFstatFull : 0u);
}

void AdcModel::store(const RegisterInfo& /*reg*/, std::uint32_t offset, std::uint32_t value,
                     std::uint32_t previous) {
  if (offset >= kSsFirst && offset < kSsFirst + kSequencers * kSsStride) {
    const unsigned seq = (offset - kSsFirst) / kSsStride;
    if ((offset - kSsFirst) % kSsStride == kSsFifo) {
      guest_error("write to SSFIFO" + std::to_string(seq) + " ignored: the FIFO is read-only");
    }
    return;
  }
  switch (offset) {
    case kActss:
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        const std::uint32_t bit = 1u << seq;
        if ((previous & bit) != 0 && (value & bit) == 0) {
          seq_[seq].pending = false;
          if (run_ && run_->seq == seq) {  // the sequence stops after no further conversion
            events_.cancel(conversion_event_);
            run_.reset();
          }
        } else if ((previous & bit) == 0 && (value & bit) != 0 &&
                   trigger_source(seq) == kEmuxAlways) {
          seq_[seq].pending = true;
        }
      }
      if (!run_) {
        start_next();
      }
      return;
    case kIm:
      update_irq();
      return;
    case kIsc:
      set_value(kRisRow, this->value(kRisRow) & ~value);
      update_irq();
      return;
    case kEmux:
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        const std::uint32_t em = trigger_source(seq);
        if (em != kEmuxProcessor && em != kEmuxAlways) {
          unmodelled("EMUX trigger source " + HexWord(em));
        }
        if (em == kEmuxAlways && enabled(seq)) {
          seq_[seq].pending = true;
        }
      }
      if (!run_) {
        start_next();
      }
      return;
    case kPssi:
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        if ((value >> seq & 1u) != 0) {
          trigger(seq);
        }
      }
      if (!run_) {
        start_next();  // after all triggers of this write, so that priority decides
      }
      return;
    case kPc:
      if (RateDivisor(value) == 0) {
        guest_error("PC.SR code " + HexWord(value) + " is reserved; converting at 1 Msps");
      }
      return;
    case kCc:
      if (value > 1) {
        guest_error("CC.CS code " + HexWord(value) + " is reserved; using the default clock");
      }
      return;
    default:
      return;
  }
}

void AdcModel::trigger(unsigned seq) {
  if (!enabled(seq)) {
    warning("processor trigger of sequencer " + std::to_string(seq) +
            " ignored: the sequencer is disabled (ACTSS)");
    return;
  }
  if (trigger_source(seq) != kEmuxProcessor) {
    warning("processor trigger of sequencer " + std::to_string(seq) +
            " ignored: EMUX does not select the processor");
    return;
  }
  seq_[seq].pending = true;  // a trigger during its own run queues one more run
}

// The converter takes the pending sequencer of the highest priority (lowest SSPRI value, the
// lower number on a tie) and runs all of its steps before it looks again.
void AdcModel::start_next(std::optional<Cycles> at) {
  std::optional<unsigned> best;
  for (unsigned seq = 0; seq < kSequencers; ++seq) {
    if (!seq_[seq].pending || !enabled(seq)) {
      continue;
    }
    if (!best || Nibble(value(kSspriRow), seq) < Nibble(value(kSspriRow), *best)) {
      best = seq;
    }
  }
  if (!best) {
    return;
  }
  seq_[*best].pending = false;
  run_ = Run{*best, 0, at.value_or(context_.scheduler.now()), adc_clock_hz()};
  schedule_conversion();
}

// ADC clocks of one conversion at the PC rate: 16 at 1 Msps, twice that at 500 ksps, ...
std::uint64_t AdcModel::clocks_per_conversion() const {
  const std::uint64_t divisor = RateDivisor(value(kPcRow));
  return kClocksPerConversion * (divisor == 0 ? 1 : divisor);
}

std::uint64_t AdcModel::adc_clock_hz() const {
  if (value(kCcRow) == 1 || context_.clocks == nullptr) {
    return kPioscHz;
  }
  return context_.clocks->adc_clock_hz();
}

// System-clock cycles from the start of a run to the end of its n-th conversion, rounded up,
// in integers so that 16 ADC clocks at 16 MHz are exactly 40 cycles at 40 MHz.
Cycles AdcModel::cycles_for_conversions(unsigned n) const {
  const std::uint64_t adc_clocks = clocks_per_conversion() * n;
  if (context_.clocks == nullptr || run_->adc_clock_hz == 0) {
    return context_.scheduler.cycles_for_seconds(static_cast<double>(adc_clocks) /
                                                 static_cast<double>(kPioscHz));
  }
  const std::uint64_t system_hz = context_.clocks->system_clock_hz();
  return (adc_clocks * system_hz + run_->adc_clock_hz - 1) / run_->adc_clock_hz;
}

// Conversion k of a run completes (k + 1) conversion times after the run started, measured
// from the start so that rounding to whole cycles does not accumulate.
void AdcModel::schedule_conversion() {
  const Run& run = *run_;
  const Cycles when = run.start + cycles_for_conversions(run.step + 1);
  conversion_event_ = events_.at<&AdcModel::conversion_due>(when, *this);
}

void AdcModel::conversion_due() {
  conversion_event_.reset();
  complete_conversion();
}

// Only this run's sequencer changes its RIS bit here, so only its interrupt line can change.
void AdcModel::complete_conversion() {
  Run& run = *run_;
  const unsigned seq = run.seq;
  const std::uint32_t control = Nibble(value(SequencerRow(seq, kSsCtl)), run.step);
  const unsigned ain = Nibble(value(SequencerRow(seq, kSsMux)), run.step);
  const double seconds = context_.scheduler.seconds_at(context_.scheduler.now());
  push_result(seq, convert(ain, (control & kStepTs) != 0, seconds));
  if ((control & kStepIe) != 0) {
    set_status_bit(kRisRow, seq);
  }
  const bool last_step = run.step + 1 >= kDepth[run.seq];
  if ((control & kStepEnd) != 0 || last_step) {
    if ((control & kStepEnd) == 0) {
      guest_error("sequencer " + std::to_string(run.seq) +
                  " has no END bit; the sequence ends at its last step");
    }
    finish_run();
  } else {
    ++run.step;
    schedule_conversion();
  }
  update_irq(seq);
}

// The converter is free again when the last conversion ended (which the core may handle some
// cycles later): the next run starts then, so that back-to-back runs keep their own schedule.
void AdcModel::finish_run() {
  const unsigned seq = run_->seq;
  const Cycles ended = run_->start + cycles_for_conversions(run_->step + 1);
  run_.reset();
  if (trigger_source(seq) == kEmuxAlways && enabled(seq)) {
    seq_[seq].pending = true;
  }
  start_next(std::min(ended, context_.scheduler.now()));
}

std::uint16_t AdcModel::convert(unsigned ain, bool temperature, double seconds) {
  if (temperature) {
    const std::uint16_t code = Code(kTemperatureSensorVolts);
    context_.events.adc_sample(index_, kTemperatureSensorInput, kTemperatureSensorVolts, true,
                               code);
    return code;
  }
  const double volts = context_.analog.volts(ain, seconds);
  if (ain >= kAinPins.size()) {
    guest_error("step selects AIN" + std::to_string(ain) + ", which this device lacks");
    context_.events.adc_sample(index_, ain, volts, false, kInvalidCode);
    return kInvalidCode;
  }
  const AinPin pin = kAinPins[ain];
  const bool analog = context_.pins != nullptr && context_.pins->analog_mode(pin.port, pin.pin);
  if (!analog) {
    if (!warned_not_analog_[ain]) {
      warned_not_analog_[ain] = true;
      warning("AIN" + std::to_string(ain) + " sampled while P" + pin.port +
              std::to_string(pin.pin) + " is not in analog mode (AMSEL set, DEN clear): code " +
              std::to_string(kInvalidCode));
    }
    context_.events.adc_sample(index_, ain, volts, false, kInvalidCode);
    return kInvalidCode;
  }
  warned_not_analog_[ain] = false;  // warn again if the pin leaves analog mode later
  const std::uint16_t code = Code(volts);
  context_.events.adc_sample(index_, ain, volts, true, code);
  return code;
}

void AdcModel::push_result(unsigned seq, std::uint16_t code) {
  Sequencer& s = seq_[seq];
  const unsigned depth = kDepth[seq];
  if (s.count == depth) {
    set_status_bit(kOstatRow, seq);  // overflow: the new result is lost
    return;
  }
  s.fifo[s.head] = code;
  s.head = (s.head + 1) % depth;
  ++s.count;
}

void AdcModel::update_irq() {
  for (unsigned seq = 0; seq < kSequencers; ++seq) {
    update_irq(seq);
  }
}

void AdcModel::update_irq(unsigned seq) {
  irq_lines_[seq].drive(context_.interrupts, Irq(index_, seq),
                        ((value(kRisRow) & value(kImRow)) >> seq & 1u) != 0);
}

}  // namespace quorvel::sim
