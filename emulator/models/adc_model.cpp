// ADC model: register table, sequencer arbitration, one conversion per Scheduler event, the
// result FIFOs with their status, and the sequencer interrupt lines.
#include "models/adc_model.h"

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

constexpr RegisterInfo R(std::uint32_t offset, std::string_view name, Access access,
                         std::uint32_t reset) {
  return RegisterInfo{offset, name, access, reset};
}

// offset, mnemonic, access, reset value
constexpr std::array kRegisters = {
    R(kActss, "ACTSS", Access::RW, 0),
    R(kRis, "RIS", Access::RO, 0),
    R(kIm, "IM", Access::RW, 0),
    R(kIsc, "ISC", Access::W1C, 0),
    R(kOstat, "OSTAT", Access::W1C, 0),
    R(kEmux, "EMUX", Access::RW, 0),
    R(kUstat, "USTAT", Access::W1C, 0),
    R(kTssel, "TSSEL", Access::RW, 0),
    R(kSspri, "SSPRI", Access::RW, 0x3210),
    R(kSpc, "SPC", Access::RW, 0),
    R(kPssi, "PSSI", Access::WO, 0),
    R(kSac, "SAC", Access::RW, 0),
    R(kDcisc, "DCISC", Access::W1C, 0),
    R(kCtl, "CTL", Access::RW, 0),
    R(0x040, "SSMUX0", Access::RW, 0),
    R(0x044, "SSCTL0", Access::RW, 0),
    R(0x048, "SSFIFO0", Access::Fifo, 0),
    R(0x04C, "SSFSTAT0", Access::RO, kFstatEmpty),
    R(0x050, "SSOP0", Access::RW, 0),
    R(0x054, "SSDC0", Access::RW, 0),
    R(0x060, "SSMUX1", Access::RW, 0),
    R(0x064, "SSCTL1", Access::RW, 0),
    R(0x068, "SSFIFO1", Access::Fifo, 0),
    R(0x06C, "SSFSTAT1", Access::RO, kFstatEmpty),
    R(0x070, "SSOP1", Access::RW, 0),
    R(0x074, "SSDC1", Access::RW, 0),
    R(0x080, "SSMUX2", Access::RW, 0),
    R(0x084, "SSCTL2", Access::RW, 0),
    R(0x088, "SSFIFO2", Access::Fifo, 0),
    R(0x08C, "SSFSTAT2", Access::RO, kFstatEmpty),
    R(0x090, "SSOP2", Access::RW, 0),
    R(0x094, "SSDC2", Access::RW, 0),
    R(0x0A0, "SSMUX3", Access::RW, 0),
    R(0x0A4, "SSCTL3", Access::RW, 0),
    R(0x0A8, "SSFIFO3", Access::Fifo, 0),
    R(0x0AC, "SSFSTAT3", Access::RO, kFstatEmpty),
    R(0x0B0, "SSOP3", Access::RW, 0),
    R(0x0B4, "SSDC3", Access::RW, 0),
    R(kDcric, "DCRIC", Access::WO, 0),
    R(0xE00, "DCCTL0", Access::RW, 0),
    R(0xE04, "DCCTL1", Access::RW, 0),
    R(0xE08, "DCCTL2", Access::RW, 0),
    R(0xE0C, "DCCTL3", Access::RW, 0),
    R(0xE10, "DCCTL4", Access::RW, 0),
    R(0xE14, "DCCTL5", Access::RW, 0),
    R(0xE18, "DCCTL6", Access::RW, 0),
    R(0xE1C, "DCCTL7", Access::RW, 0),
    R(0xE40, "DCCMP0", Access::RW, 0),
    R(0xE44, "DCCMP1", Access::RW, 0),
    R(0xE48, "DCCMP2", Access::RW, 0),
    R(0xE4C, "DCCMP3", Access::RW, 0),
    R(0xE50, "DCCMP4", Access::RW, 0),
    R(0xE54, "DCCMP5", Access::RW, 0),
    R(0xE58, "DCCMP6", Access::RW, 0),
    R(0xE5C, "DCCMP7", Access::RW, 0),
    R(kPp, "PP", Access::RO, 0x00B020C7),
    R(kPc, "PC", Access::RW, 0x7),
    R(kCc, "CC", Access::RW, 0),
};
static_assert(RegisterTableIsSorted(kRegisters));

// Samples per second of a PC.SR code, 0 for a reserved code.
double SampleRate(std::uint32_t code) {
  switch (code & 0xF) {
    case 0x1:
      return 125e3;
    case 0x3:
      return 250e3;
    case 0x5:
      return 500e3;
    case 0x7:
      return 1e6;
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
  actss_ = ris_ = im_ = ostat_ = emux_ = ustat_ = tssel_ = spc_ = sac_ = ctl_ = cc_ = 0;
  sspri_ = 0x3210;
  pc_ = 0x7;
  dcisc_ = 0;
  dcctl_.fill(0);
  dccmp_.fill(0);
  seq_.fill(Sequencer{});
  warned_not_analog_.fill(false);
  update_irq();
}

bool AdcModel::clocked() const {
  return context_.clocks != nullptr && context_.clocks->clocked(PeripheralKind::Adc, index_);
}

std::uint32_t AdcModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  if (offset >= kSsFirst && offset < kSsFirst + kSequencers * kSsStride) {
    return load_sequencer((offset - kSsFirst) / kSsStride, (offset - kSsFirst) % kSsStride, pop);
  }
  if (offset >= kDcCtlFirst && offset < kDcCtlFirst + 0x20) {
    return dcctl_[(offset - kDcCtlFirst) / 4];
  }
  if (offset >= kDcCmpFirst && offset < kDcCmpFirst + 0x20) {
    return dccmp_[(offset - kDcCmpFirst) / 4];
  }
  switch (offset) {
    case kActss:
      return actss_ | (run_ ? kActssBusy : 0u);
    case kRis:
      return ris_;
    case kIm:
      return im_;
    case kIsc:
      return ris_ & im_ & 0xFu;
    case kOstat:
      return ostat_;
    case kEmux:
      return emux_;
    case kUstat:
      return ustat_;
    case kTssel:
      return tssel_;
    case kSspri:
      return sspri_;
    case kSpc:
      return spc_;
    case kSac:
      return sac_;
    case kDcisc:
      return dcisc_;
    case kCtl:
      return ctl_;
    case kPc:
      return pc_;
    case kCc:
      return cc_;
    default:
      return reg.reset;  // PP
  }
}

std::uint32_t AdcModel::load_sequencer(unsigned seq, std::uint32_t reg_offset, bool pop) {
  Sequencer& s = seq_[seq];
  const unsigned depth = kDepth[seq];
  switch (reg_offset) {
    case kSsMux:
      return s.mux;
    case kSsCtl:
      return s.ctl;
    case kSsFifo: {
      if (s.count == 0) {
        if (pop) {
          ustat_ |= 1u << seq;  // underflow: the stale word under the read pointer comes back
        }
        return s.fifo[s.tail];
      }
      const std::uint16_t value = s.fifo[s.tail];
      if (pop) {
        s.tail = (s.tail + 1) % depth;
        --s.count;
      }
      return value;
    }
    case kSsFstat:
      return s.tail | (s.head << 4) | (s.count == 0 ? kFstatEmpty : 0u) |
             (s.count == depth ? kFstatFull : 0u);
    case kSsOp:
      return s.op;
    case kSsDc:
      return s.dc;
    default:
      return 0;
  }
}

void AdcModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value) {
  if (offset >= kSsFirst && offset < kSsFirst + kSequencers * kSsStride) {
    store_sequencer((offset - kSsFirst) / kSsStride, (offset - kSsFirst) % kSsStride, value);
    return;
  }
  if (offset >= kDcCtlFirst && offset < kDcCtlFirst + 0x20) {
    dcctl_[(offset - kDcCtlFirst) / 4] = value & 0x1F1F;
    if (value != 0) {
      unmodelled("the digital comparators");
    }
    return;
  }
  if (offset >= kDcCmpFirst && offset < kDcCmpFirst + 0x20) {
    dccmp_[(offset - kDcCmpFirst) / 4] = value & 0x0FFF0FFF;
    return;
  }
  switch (offset) {
    case kActss: {
      const std::uint32_t before = actss_;
      actss_ = value & 0xF;
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        const std::uint32_t bit = 1u << seq;
        if ((before & bit) != 0 && (actss_ & bit) == 0) {
          seq_[seq].pending = false;
          if (run_ && run_->seq == seq) {  // the sequence stops after no further conversion
            events_.cancel(conversion_event_);
            run_.reset();
          }
        } else if ((before & bit) == 0 && (actss_ & bit) != 0 &&
                   Nibble(emux_, seq) == kEmuxAlways) {
          seq_[seq].pending = true;
        }
      }
      if (!run_) {
        start_next();
      }
      return;
    }
    case kIm:
      im_ = value & 0x000F000F;
      if ((value & 0x000F0000) != 0) {
        unmodelled("digital-comparator interrupts (IM.DCONSS)");
      }
      update_irq();
      return;
    case kIsc:
      ris_ &= ~(value & 0xFu);
      update_irq();
      return;
    case kOstat:
      ostat_ &= ~value;
      return;
    case kUstat:
      ustat_ &= ~value;
      return;
    case kEmux:
      emux_ = value & 0xFFFF;
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        const std::uint32_t em = Nibble(emux_, seq);
        if (em != kEmuxProcessor && em != kEmuxAlways) {
          unmodelled("EMUX trigger source " + HexWord(em));
        }
        if (em == kEmuxAlways && (actss_ >> seq & 1u) != 0) {
          seq_[seq].pending = true;
        }
      }
      if (!run_) {
        start_next();
      }
      return;
    case kTssel:
      tssel_ = value & 0x30303030;
      return;
    case kSspri:
      sspri_ = value & 0x3333;
      return;
    case kSpc:
      spc_ = value & 0xF;
      if (spc_ != 0) {
        unmodelled("SPC phase delay");
      }
      return;
    case kPssi:
      if ((value & 0x88000000u) != 0) {
        unmodelled("PSSI GSYNC/SYNCWAIT");
      }
      for (unsigned seq = 0; seq < kSequencers; ++seq) {
        if ((value >> seq & 1u) != 0) {
          trigger(seq);
        }
      }
      if (!run_) {
        start_next();  // after all triggers of this write, so that priority decides
      }
      return;
    case kSac:
      sac_ = value & 0x7;
      if (sac_ != 0) {
        unmodelled("SAC hardware averaging");
      }
      return;
    case kDcisc:
      dcisc_ &= ~value;
      return;
    case kCtl:
      ctl_ = value;
      return;
    case kDcric:
      if (value != 0) {
        unmodelled("the digital comparators");
      }
      return;
    case kPc:
      pc_ = value & 0xF;
      if (SampleRate(pc_) == 0) {
        guest_error("PC.SR code " + HexWord(pc_) + " is reserved; converting at 1 Msps");
      }
      return;
    case kCc:
      cc_ = value & 0xF;
      if (cc_ > 1) {
        guest_error("CC.CS code " + HexWord(cc_) + " is reserved; using the default clock");
      }
      return;
    default:
      guest_error("write to " + std::string(reg.name) + " has no effect");
      return;
  }
}

void AdcModel::store_sequencer(unsigned seq, std::uint32_t reg_offset, std::uint32_t value) {
  Sequencer& s = seq_[seq];
  const unsigned steps = kDepth[seq];
  const std::uint32_t mask = steps == 8 ? 0xFFFFFFFFu : ((1u << (4 * steps)) - 1u);
  switch (reg_offset) {
    case kSsMux:
      s.mux = value & mask;
      return;
    case kSsCtl:
      s.ctl = value & mask;
      for (unsigned step = 0; step < steps; ++step) {
        if ((Nibble(s.ctl, step) & kStepD) != 0) {
          unmodelled("differential sampling (SSCTL D)");
        }
      }
      return;
    case kSsFifo:
      guest_error("write to SSFIFO" + std::to_string(seq) + " ignored: the FIFO is read-only");
      return;
    case kSsOp:
      s.op = value & mask & 0x11111111u;
      if (s.op != 0) {
        unmodelled("the digital comparators (SSOP)");
      }
      return;
    case kSsDc:
      s.dc = value & mask;
      return;
    default:
      return;
  }
}

void AdcModel::trigger(unsigned seq) {
  if ((actss_ >> seq & 1u) == 0) {
    warning("processor trigger of sequencer " + std::to_string(seq) +
            " ignored: the sequencer is disabled (ACTSS)");
    return;
  }
  if (Nibble(emux_, seq) != kEmuxProcessor) {
    warning("processor trigger of sequencer " + std::to_string(seq) +
            " ignored: EMUX does not select the processor");
    return;
  }
  seq_[seq].pending = true;  // a trigger during its own run queues one more run
}

// The converter takes the pending sequencer of the highest priority (lowest SSPRI value, the
// lower number on a tie) and runs all of its steps before it looks again.
void AdcModel::start_next() {
  std::optional<unsigned> best;
  for (unsigned seq = 0; seq < kSequencers; ++seq) {
    if (!seq_[seq].pending || (actss_ >> seq & 1u) == 0) {
      continue;
    }
    if (!best || Nibble(sspri_, seq) < Nibble(sspri_, *best)) {
      best = seq;
    }
  }
  if (!best) {
    return;
  }
  seq_[*best].pending = false;
  run_ = Run{*best, 0, context_.scheduler.now(), adc_clock_hz()};
  schedule_conversion();
}

// ADC clocks of one conversion at the PC rate: 16 at 1 Msps, twice that at 500 ksps, ...
std::uint64_t AdcModel::clocks_per_conversion() const {
  const double rate = SampleRate(pc_);
  const auto slowdown = static_cast<std::uint64_t>(rate == 0 ? 1.0 : 1e6 / rate);
  return kClocksPerConversion * slowdown;
}

std::uint64_t AdcModel::adc_clock_hz() const {
  if ((cc_ & 0xF) == 1 || context_.clocks == nullptr) {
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
  conversion_event_ = events_.at(when, [this] {
    conversion_event_.reset();
    complete_conversion();
  });
}

void AdcModel::complete_conversion() {
  Run& run = *run_;
  const Sequencer& s = seq_[run.seq];
  const std::uint32_t control = Nibble(s.ctl, run.step);
  const unsigned ain = Nibble(s.mux, run.step);
  const double seconds = context_.scheduler.seconds_at(context_.scheduler.now());
  push_result(run.seq, convert(ain, (control & kStepTs) != 0, seconds));
  if ((control & kStepIe) != 0) {
    ris_ |= 1u << run.seq;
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
  update_irq();
}

void AdcModel::finish_run() {
  const unsigned seq = run_->seq;
  run_.reset();
  if (Nibble(emux_, seq) == kEmuxAlways && (actss_ >> seq & 1u) != 0) {
    seq_[seq].pending = true;
  }
  start_next();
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
    ostat_ |= 1u << seq;  // overflow: the new result is lost
    return;
  }
  s.fifo[s.head] = code;
  s.head = (s.head + 1) % depth;
  ++s.count;
}

void AdcModel::update_irq() {
  for (unsigned seq = 0; seq < kSequencers; ++seq) {
    irq_lines_[seq].drive(context_.interrupts, Irq(index_, seq), ((ris_ & im_) >> seq & 1u) != 0);
  }
}

}  // namespace quorvel::sim
