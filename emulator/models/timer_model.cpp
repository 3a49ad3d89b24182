// General-purpose timer model: register table (narrow and wide), count arithmetic from the
// position inside the period, time-out and match events on the timer's own schedule, and the
// two interrupt lines.
#include "models/timer_model.h"

#include <string>

namespace quorvel::sim {

namespace {

constexpr std::uint32_t kCfg = 0x000;
constexpr std::uint32_t kTamr = 0x004;
constexpr std::uint32_t kTbmr = 0x008;
constexpr std::uint32_t kCtl = 0x00C;
constexpr std::uint32_t kSync = 0x010;
constexpr std::uint32_t kImr = 0x018;
constexpr std::uint32_t kRis = 0x01C;
constexpr std::uint32_t kMis = 0x020;
constexpr std::uint32_t kIcr = 0x024;
constexpr std::uint32_t kTailr = 0x028;
constexpr std::uint32_t kTbilr = 0x02C;
constexpr std::uint32_t kTamatchr = 0x030;
constexpr std::uint32_t kTbmatchr = 0x034;
constexpr std::uint32_t kTapr = 0x038;
constexpr std::uint32_t kTbpr = 0x03C;
constexpr std::uint32_t kTapmr = 0x040;
constexpr std::uint32_t kTbpmr = 0x044;
constexpr std::uint32_t kTar = 0x048;
constexpr std::uint32_t kTbr = 0x04C;
constexpr std::uint32_t kTav = 0x050;
constexpr std::uint32_t kTbv = 0x054;
constexpr std::uint32_t kRtcpd = 0x058;
constexpr std::uint32_t kTaps = 0x05C;
constexpr std::uint32_t kTbps = 0x060;
constexpr std::uint32_t kTapv = 0x064;
constexpr std::uint32_t kTbpv = 0x068;
constexpr std::uint32_t kPp = 0xFC0;
constexpr std::uint32_t kCc = 0xFC8;

// CFG values.
constexpr std::uint32_t kCfgConcatenated = 0x0;
constexpr std::uint32_t kCfgRtc = 0x1;
constexpr std::uint32_t kCfgSplit = 0x4;
// TnMR fields.
constexpr std::uint32_t kMrOneShot = 0x1;
constexpr std::uint32_t kMrPeriodic = 0x2;
constexpr std::uint32_t kMrCapture = 0x3;
constexpr std::uint32_t kMrAms = 1u << 3;
constexpr std::uint32_t kMrCdir = 1u << 4;
constexpr std::uint32_t kMrMie = 1u << 5;
constexpr std::uint32_t kMrSnaps = 1u << 7;
constexpr std::uint32_t kMrIld = 1u << 8;
// CTL and RIS bits of half h sit 8 bits apart; match is bit 4 for A and bit 11 for B.
constexpr std::uint32_t kCtlEn = 1u << 0;
constexpr std::uint32_t kRisTimeOut = 1u << 0;
constexpr std::array<std::uint32_t, 2> kRisMatch = {1u << 4, 1u << 11};
constexpr std::array<std::uint32_t, 2> kLineBits = {0x0000001F, 0x00000F00};
constexpr std::uint32_t kIntDefinedNarrow = 0x00000F1F;
constexpr std::uint32_t kIntDefinedWide = 0x00010F1F;
constexpr std::uint32_t kIntModelled = 0x00000911;  // time-out and match of A and B

// The table of a narrow (16/32-bit) or wide (32/64-bit) module.
constexpr auto TimerRegisters(bool wide) {
  const std::uint32_t half = wide ? 0xFFFFFFFFu : 0xFFFFu;
  const std::uint32_t prescale = wide ? 0xFFFFu : 0xFFu;
  const std::uint32_t ints = wide ? kIntDefinedWide : kIntDefinedNarrow;
  const auto mode = [](std::uint32_t offset, std::string_view name) {
    return Reg(offset, name)
        .writable(0xFFF)
        .tag(1u << 6, "wait-on-trigger (TnWOT)")
        .tag(1u << 9, "PWM interrupts (TnPWMIE)")
        .tag(3u << 10, "match-register update and PWM legacy options (TnMRSU, TnPLO)");
  };
  return RegisterTable(std::array{
      Reg(kCfg, "CFG").writable(0x7),
      mode(kTamr, "TAMR"),
      mode(kTbmr, "TBMR"),
      Reg(kCtl, "CTL")
          .writable(0x6F7F)
          .tag(0x0202, "debug stall (TnSTALL)")
          .tag(0x2C2C, "ADC and uDMA triggers (TnOTE, TnEVENT)")
          .tag(0x4050, "RTC and PWM output (RTCEN, TnPWML)"),
      Reg(kSync, "SYNC").writable(0x00FFFFFF).tag(0x00FFFFFF, "GPTMSYNC"),
      Reg(kImr, "IMR")
          .writable(ints)
          .tag(ints & ~kIntModelled, "capture, RTC and write-update interrupts"),
      Reg(kRis, "RIS", Access::RO),
      Reg(kMis, "MIS", Access::RO),
      Reg(kIcr, "ICR", Access::WO).writable(ints),  // write 1 to clear RIS
      Reg(kTailr, "TAILR").reset(0xFFFFFFFF),
      Reg(kTbilr, "TBILR").reset(half).writable(half),
      Reg(kTamatchr, "TAMATCHR").reset(0xFFFFFFFF),
      Reg(kTbmatchr, "TBMATCHR").reset(half).writable(half),
      Reg(kTapr, "TAPR").writable(prescale),
      Reg(kTbpr, "TBPR").writable(prescale),
      Reg(kTapmr, "TAPMR").writable(prescale),
      Reg(kTbpmr, "TBPMR").writable(prescale),
      Reg(kTar, "TAR", Access::RO).reset(0xFFFFFFFF).moving(),
      Reg(kTbr, "TBR", Access::RO).reset(half).moving(),
      Reg(kTav, "TAV").reset(0xFFFFFFFF).moving(),
      Reg(kTbv, "TBV").reset(half).writable(half).moving(),
      Reg(kRtcpd, "RTCPD", Access::RO).reset(0x7FFF),
      Reg(kTaps, "TAPS", Access::RO),
      Reg(kTbps, "TBPS", Access::RO),
      Reg(kTapv, "TAPV", Access::RO).moving(),
      Reg(kTbpv, "TBPV", Access::RO).moving(),
      Reg(kPp, "PP", Access::RO).reset(wide ? 1 : 0),  // SIZE: 0 16/32-bit, 1 32/64-bit
      Reg(kCc, "CC").writable(0x1).tag(0x1, "the alternate clock (CC.ALTCLK)"),
  });
}

constexpr auto kNarrowRegisters = TimerRegisters(false);
constexpr auto kWideRegisters = TimerRegisters(true);
static_assert(RegisterTableIsSorted(kNarrowRegisters));

constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kNarrowRegisters, offset); }
static_assert(RowOf(kWideRegisters, kTbpv) == Row(kTbpv), "both tables share one row order");
constexpr std::size_t kCfgRow = Row(kCfg);
constexpr std::size_t kCtlRow = Row(kCtl);
constexpr std::size_t kImrRow = Row(kImr);
constexpr std::size_t kRisRow = Row(kRis);
constexpr std::array<std::size_t, 2> kMrRow = {Row(kTamr), Row(kTbmr)};
constexpr std::array<std::size_t, 2> kIlrRow = {Row(kTailr), Row(kTbilr)};
constexpr std::array<std::size_t, 2> kMatchRow = {Row(kTamatchr), Row(kTbmatchr)};
constexpr std::array<std::size_t, 2> kPrRow = {Row(kTapr), Row(kTbpr)};
constexpr std::array<std::size_t, 2> kPmrRow = {Row(kTapmr), Row(kTbpmr)};

std::uint64_t Clamp(std::uint64_t value, std::uint64_t limit) {
  return value < limit ? value : limit;
}

}  // namespace

std::uint32_t TimerModel::Base(bool wide, unsigned index) {
  if (!wide) {
    return 0x40030000u + 0x1000u * index;
  }
  return index < 2 ? 0x40036000u + 0x1000u * index : 0x4004C000u + 0x1000u * (index - 2);
}

unsigned TimerModel::Irq(bool wide, unsigned index, unsigned half) {
  static constexpr std::array<unsigned, kTimers> kNarrowA = {19, 21, 23, 35, 70, 92};
  if (wide) {
    return 94 + 2 * index + half;
  }
  return kNarrowA.at(index) + half;
}

TimerModel::TimerModel(BoardContext& context, bool wide, unsigned index)
    : RegisterDevice(context.diagnostics, (wide ? "WTIMER" : "TIMER") + std::to_string(index),
                     Base(wide, index), 0x1000,
                     wide ? std::span<const RegisterInfo>(kWideRegisters)
                          : std::span<const RegisterInfo>(kNarrowRegisters)),
      context_(context),
      wide_(wide),
      index_(index),
      events_(context.scheduler) {
  reset();
}

void TimerModel::reset() {
  events_.cancel_all();
  halves_ = {};
  reset_registers();
  update_irq();
}

// The gate stops the module's clock: every count stands where it is and the pending events are
// taken back; when the clock returns, anchors and events move on by the time it was off, so the
// schedule is the one the timer had, shifted, and an event that already came does not come again.
void TimerModel::set_clock_running(bool on) {
  if (on == clock_running_) {
    return;
  }
  const Cycles now = context_.scheduler.now();
  if (!on) {
    gated_at_ = now;
    clock_running_ = false;
    for (Half& half : halves_) {
      half.held_timeout =
          half.timeout_event ? std::optional<Cycles>(half.timeout_at) : std::nullopt;
      half.held_match = half.match_event ? std::optional<Cycles>(half.match_at) : std::nullopt;
      events_.cancel(half.timeout_event);
      events_.cancel(half.match_event);
    }
    return;
  }
  clock_running_ = true;
  const Cycles off_for = now - gated_at_;
  for (unsigned h = 0; h < 2; ++h) {
    Half& half = halves_[h];
    if (half.running) {
      half.anchor += off_for;
    }
    // The match first: one due at the time-out's own clock comes before it.
    if (half.held_match) {
      arm_match(h, *half.held_match + off_for);
    }
    if (half.held_timeout) {
      arm_timeout(h, *half.held_timeout + off_for);
    }
    half.held_timeout.reset();
    half.held_match.reset();
  }
}

bool TimerModel::clocked() const {
  return context_.clocks != nullptr &&
         context_.clocks->clocked(wide_ ? PeripheralKind::WideTimer : PeripheralKind::Timer,
                                  index_);
}

bool TimerModel::concatenated() const { return value(kCfgRow) != kCfgSplit; }
std::uint32_t TimerModel::mode(unsigned h) const { return value(kMrRow[h]); }
bool TimerModel::counts_up(unsigned h) const { return (mode(h) & kMrCdir) != 0; }
bool TimerModel::periodic(unsigned h) const { return (mode(h) & 0x3) == kMrPeriodic; }

std::uint64_t TimerModel::load_value(unsigned h) const {
  if (!concatenated()) {
    return value(kIlrRow[h]) & (wide_ ? 0xFFFFFFFFu : 0xFFFFu);
  }
  if (wide_) {
    return std::uint64_t{value(kIlrRow[1])} << 32 | value(kIlrRow[0]);
  }
  return value(kIlrRow[0]);
}

std::uint64_t TimerModel::match_value(unsigned h) const {
  if (!concatenated()) {
    return value(kMatchRow[h]) & (wide_ ? 0xFFFFFFFFu : 0xFFFFu);
  }
  if (wide_) {
    return std::uint64_t{value(kMatchRow[1])} << 32 | value(kMatchRow[0]);
  }
  return value(kMatchRow[0]);
}

std::uint64_t TimerModel::prescale(unsigned h) const {
  return concatenated() ? 0 : value(kPrRow[h]);
}
std::uint64_t TimerModel::prescale_match(unsigned h) const {
  return concatenated() ? 0 : value(kPmrRow[h]);
}

// Clocks per period. Counting down the prescaler divides the clock; counting up it holds the
// high bits of the count (PR:ILR), as the family's manuals describe (unconfirmed for this part).
std::uint64_t TimerModel::period(unsigned h) const {
  const std::uint64_t ilr = load_value(h);
  const unsigned bits = wide_ ? 32 : 16;
  std::uint64_t clocks = 0;
  if (concatenated()) {
    clocks = ilr == ~std::uint64_t{0} ? ilr : ilr + 1;
  } else if (counts_up(h)) {
    clocks = (prescale(h) << bits | ilr) + 1;
  } else {
    clocks = (ilr + 1) * (prescale(h) + 1);
  }
  return clocks == 0 ? 1 : clocks;
}

// Clocks into the period at which the count equals the match registers, or ~0 when it never
// does.
std::uint64_t TimerModel::match_position(unsigned h) const {
  const std::uint64_t ilr = load_value(h);
  const std::uint64_t match = match_value(h);
  const unsigned bits = wide_ ? 32 : 16;
  std::uint64_t at = ~std::uint64_t{0};
  if (counts_up(h)) {
    at = concatenated() ? match : (prescale_match(h) << bits | match);
  } else if (match <= ilr) {
    at = concatenated() ? ilr - match
                        : (ilr - match) * (prescale(h) + 1) +
                              (prescale(h) - Clamp(prescale_match(h), prescale(h)));
  }
  return at < period(h) ? at : ~std::uint64_t{0};
}

Cycles TimerModel::counting_now() const {
  return clock_running_ ? context_.scheduler.now() : gated_at_;
}

std::uint64_t TimerModel::position(unsigned h) const {
  const Half& half = halves_[h];
  if (!half.running) {
    return half.stopped_position;
  }
  const Cycles now = counting_now();
  if (now < half.anchor) {  // between a time-out and the first clock of the next period
    return (half.anchor_position + half.period - (half.anchor - now) % half.period) % half.period;
  }
  const std::uint64_t elapsed = half.anchor_position + (now - half.anchor);
  return periodic(h) ? elapsed % half.period : Clamp(elapsed, half.period - 1);
}

std::uint64_t TimerModel::count_at(unsigned h, std::uint64_t at) const {
  const std::uint64_t ilr = load_value(h);
  if (concatenated()) {
    return counts_up(h) ? at : ilr - Clamp(at, ilr);
  }
  if (counts_up(h)) {
    return at & (wide_ ? 0xFFFFFFFFu : 0xFFFFu);
  }
  return ilr - Clamp(at / (prescale(h) + 1), ilr);
}

std::uint64_t TimerModel::prescaler_at(unsigned h, std::uint64_t at) const {
  if (concatenated()) {
    return 0;
  }
  if (counts_up(h)) {
    return at >> (wide_ ? 32 : 16);
  }
  return prescale(h) - at % (prescale(h) + 1);
}

std::uint32_t TimerModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  // Value registers: in concatenated mode A holds the low and B the high word (wide), or A the
  // whole 32-bit count (narrow).
  const auto count_word = [this](unsigned h, std::uint64_t count) -> std::uint32_t {
    if (!concatenated()) {
      return static_cast<std::uint32_t>(count);
    }
    if (h == 0) {
      return static_cast<std::uint32_t>(count);
    }
    return static_cast<std::uint32_t>(wide_ ? count >> 32 : (count >> 16) & 0xFFFF);
  };
  const auto half_of = [this](unsigned h) { return concatenated() ? 0u : h; };
  switch (offset) {
    case kMis:
      return value(kRisRow) & value(kImrRow);
    case kTar:
    case kTbr: {
      const unsigned h = offset == kTar ? 0u : 1u;
      const unsigned c = half_of(h);
      const bool snapshot = (mode(c) & kMrSnaps) != 0 && periodic(c);
      return count_word(h, count_at(c, snapshot ? halves_[c].snapshot_position : position(c)));
    }
    case kTav:
    case kTbv: {
      const unsigned h = offset == kTav ? 0u : 1u;
      return count_word(h, count_at(half_of(h), position(half_of(h))));
    }
    case kTaps:
    case kTbps: {
      const unsigned h = offset == kTaps ? 0u : 1u;
      return static_cast<std::uint32_t>(prescaler_at(h, halves_[h].snapshot_position));
    }
    case kTapv:
    case kTbpv: {
      const unsigned h = offset == kTapv ? 0u : 1u;
      return static_cast<std::uint32_t>(prescaler_at(h, position(h)));
    }
    default:
      return RegisterDevice::load(reg, offset, pop);
  }
}

void TimerModel::store(const RegisterInfo& /*reg*/, std::uint32_t offset, std::uint32_t value,
                       std::uint32_t previous) {
  switch (offset) {
    case kCfg:
      if (value == kCfgRtc) {
        unmodelled("RTC mode (CFG 1)");
      } else if (value != kCfgConcatenated && value != kCfgSplit) {
        guest_error("CFG " + HexWord(value) + " is reserved; counting as concatenated");
      }
      for (unsigned h = 0; h < 2; ++h) {
        schedule(h);
      }
      return;
    case kTamr:
    case kTbmr: {
      const unsigned h = offset == kTamr ? 0u : 1u;
      check_mode(h);
      if (halves_[h].running) {  // the match enable may have changed; the count goes on
        const Cycles now = context_.scheduler.now();
        schedule_match(h, now - position(h), now);
      }
      return;
    }
    case kCtl:
      for (unsigned h = 0; h < active_halves(); ++h) {
        const std::uint32_t en = kCtlEn << (8 * h);
        if ((previous & en) == 0 && (value & en) != 0) {
          start(h, 0);
        } else if ((previous & en) != 0 && (value & en) == 0) {
          stop(h);
        }
      }
      return;
    case kImr:
      update_irq();
      return;
    case kIcr:
      set_value(kRisRow, this->value(kRisRow) & ~value);
      update_irq();
      return;
    case kTailr:
    case kTbilr: {
      const unsigned h = concatenated() ? 0u : (offset == kTailr ? 0u : 1u);
      // Without TnILD the counter loads the new value at once; with it, at the next time-out
      // (time_out() reads the period afresh).
      if (halves_[h].running && (mode(h) & kMrIld) == 0) {
        start(h, 0);
      }
      return;
    }
    case kTamatchr:
    case kTbmatchr:
    case kTapmr:
    case kTbpmr:
      for (unsigned h = 0; h < 2; ++h) {
        if (halves_[h].running) {
          schedule(h);
        }
      }
      return;
    case kTapr:
    case kTbpr: {
      const unsigned h = offset == kTapr ? 0u : 1u;
      if (halves_[h].running) {
        start(h, Clamp(position(h), period(h) - 1));
      }
      return;
    }
    case kTav:
    case kTbv: {
      // The counter takes the written value.
      const unsigned h = concatenated() ? 0u : (offset == kTav ? 0u : 1u);
      std::uint64_t count = value;
      if (concatenated() && wide_) {
        count = offset == kTav
                    ? (count_at(0, position(0)) & ~0xFFFFFFFFull) | value
                    : (std::uint64_t{value} << 32) | (count_at(0, position(0)) & 0xFFFFFFFFull);
      }
      const std::uint64_t ilr = load_value(h);
      std::uint64_t at = counts_up(h) ? count : (ilr - Clamp(count, ilr)) * (prescale(h) + 1);
      at = Clamp(at, period(h) - 1);
      if (halves_[h].running) {
        start(h, at);
      } else {
        halves_[h].stopped_position = at;
      }
      return;
    }
    default:
      return;
  }
}

void TimerModel::check_mode(unsigned h) {
  const std::uint32_t mr = mode(h);
  if ((mr & 0x3) == kMrCapture) {
    unmodelled("capture modes (TnMR 3)");
  } else if ((mr & kMrAms) != 0) {
    unmodelled("PWM mode (TnAMS)");
  } else if ((mr & 0x3) == 0) {
    guest_error("TnMR mode 0 is reserved; the timer does not count");
  }
}

void TimerModel::start(unsigned h, std::uint64_t at) {
  Half& half = halves_[h];
  const std::uint32_t mr = mode(h) & 0x3;
  if ((mr != kMrOneShot && mr != kMrPeriodic) || (mode(h) & kMrAms) != 0) {
    half.running = false;  // capture and PWM modes are stored only
    schedule(h);
    return;
  }
  half.running = true;
  half.anchor = context_.scheduler.now();
  half.anchor_position = at;
  half.period = period(h);
  schedule(h);
}

void TimerModel::stop(unsigned h) {
  Half& half = halves_[h];
  half.stopped_position = position(h);
  half.running = false;
  schedule(h);
}

// (Re)schedules the next time-out and match of a half from where its count stands now.
void TimerModel::schedule(unsigned h) {
  Half& half = halves_[h];
  events_.cancel(half.timeout_event);
  events_.cancel(half.match_event);
  if (!half.running) {
    return;
  }
  const Cycles now = context_.scheduler.now();
  const std::uint64_t at = position(h);
  // The match first: one at the time-out's own clock then comes before it.
  schedule_match(h, now - at, now);
  arm_timeout(h, now + (half.period - 1 - at));
}

void TimerModel::arm_timeout(unsigned h, Cycles when) {
  Half& half = halves_[h];
  half.timeout_at = when;
  half.timeout_event = events_.at(when, [this, h, when] {
    halves_[h].timeout_event.reset();
    time_out(h, when);
  });
}

void TimerModel::arm_match(unsigned h, Cycles when) {
  Half& half = halves_[h];
  half.match_at = when;
  half.match_event = events_.at(when, [this, h] {
    halves_[h].match_event.reset();
    set_value(kRisRow, value(kRisRow) | kRisMatch[h]);
    update_irq();
  });
}

// The match of the period that starts at `period_start`, unless it came before `from` (the
// moment the count is known from). An event scheduled in the past runs at once, so a match
// whose time passed while its time-out waited to run is raised late, not lost.
void TimerModel::schedule_match(unsigned h, Cycles period_start, Cycles from) {
  Half& half = halves_[h];
  events_.cancel(half.match_event);
  const std::uint64_t m = match_position(h);
  if ((mode(h) & kMrMie) == 0 || m == ~std::uint64_t{0}) {
    return;
  }
  const Cycles when = period_start + m;
  if (when < from) {
    return;  // passed in this period; the next time-out schedules the next one
  }
  arm_match(h, when);
}

// The count reached its end at `when`. A periodic timer starts its next period at the next
// clock, so its time-outs stay exactly one period apart however late this runs.
void TimerModel::time_out(unsigned h, Cycles when) {
  Half& half = halves_[h];
  set_value(kRisRow, value(kRisRow) | (kRisTimeOut << (8 * h)));
  half.snapshot_position = half.period - 1;
  if (periodic(h)) {
    half.anchor = when + 1;
    half.anchor_position = 0;
    half.period = period(h);
    // The new period's match from its first clock, however late this runs; scheduled before
    // the next time-out so that both, when overdue, come in their own order.
    schedule_match(h, when + 1, when + 1);
    arm_timeout(h, when + half.period);
  } else {
    half.running = false;
    half.stopped_position = half.period - 1;
    events_.cancel(half.match_event);
    set_value(kCtlRow, value(kCtlRow) & ~(kCtlEn << (8 * h)));  // a one-shot disables itself
  }
  update_irq();
}

void TimerModel::update_irq() {
  const std::uint32_t pending = value(kRisRow) & value(kImrRow);
  for (unsigned h = 0; h < 2; ++h) {
    irq_lines_[h].drive(context_.interrupts, Irq(wide_, index_, h), (pending & kLineBits[h]) != 0);
  }
}

}  // namespace quorvel::sim
