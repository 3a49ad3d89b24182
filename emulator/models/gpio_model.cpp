// GPIO port model: register table, address-masked data, the commit lock, pin levels with
// pulls and external drive, edge/level interrupt detection and output-change reporting.
#include "models/gpio_model.h"

#include <array>
#include <string>

namespace quorvel::sim {

namespace {

// Layers GPIO behaviour over the table-driven register device. A guest write reaches store() with
// the masked value; store() applies the data mask, the commit lock and the pad exclusions, then
// after_change() recomputes levels, finds edges against levels_, updates RIS, reports outputs and
// drives the interrupt line. External drive enters through set_external_level() and joins the same
// path. DATA and MIS are computed on each read in load() and not taken from storage. The tables
// differ between ports in masks and reset values but not in row order, so one set of row indices
// serves them all.
constexpr std::uint32_t kData = 0x000;
constexpr std::uint32_t kDir = 0x400;
constexpr std::uint32_t kIs = 0x404;
constexpr std::uint32_t kIbe = 0x408;
constexpr std::uint32_t kIev = 0x40C;
constexpr std::uint32_t kIm = 0x410;
constexpr std::uint32_t kRis = 0x414;
constexpr std::uint32_t kMis = 0x418;
constexpr std::uint32_t kIcr = 0x41C;
constexpr std::uint32_t kAfsel = 0x420;
constexpr std::uint32_t kDr2r = 0x500;
constexpr std::uint32_t kDr4r = 0x504;
constexpr std::uint32_t kDr8r = 0x508;
constexpr std::uint32_t kOdr = 0x50C;
constexpr std::uint32_t kPur = 0x510;
constexpr std::uint32_t kPdr = 0x514;
constexpr std::uint32_t kSlr = 0x518;
constexpr std::uint32_t kDen = 0x51C;
constexpr std::uint32_t kLock = 0x520;
constexpr std::uint32_t kCr = 0x524;
constexpr std::uint32_t kAmsel = 0x528;
constexpr std::uint32_t kPctl = 0x52C;
constexpr std::uint32_t kAdcCtl = 0x530;
constexpr std::uint32_t kDmaCtl = 0x534;

// Peripheral and cell identification, PeriphID4-7, PeriphID0-3, PCellID0-3 (unconfirmed).
constexpr IdRegisterValues kIdValues = {0x00, 0x00, 0x00, 0x00, 0x61, 0x00,
                                        0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};

// Setting a bit in one of DR2R/DR4R/DR8R clears it in the other two, and setting a pull-up
// clears the pull-down and vice versa (unconfirmed for this part; the family's rule).
constexpr bool kPadSelectsAreExclusive = true;

// Does no range check: a letter below 'A' wraps to a huge index, which the at() calls on the port
// tables turn into an exception.
unsigned PortIndex(char port) { return static_cast<unsigned>(port - 'A'); }

constexpr std::uint8_t ImplementedPins(char port) {
  switch (port) {
    case 'E':
      return 0x3F;
    case 'F':
      return 0x1F;
    default:
      return 0xFF;
  }
}

// Pins behind the commit lock: PC0-3 (JTAG/SWD), PD7 and PF0 (NMI-capable).
constexpr std::uint8_t LockablePins(char port) {
  switch (port) {
    case 'C':
      return 0x0F;
    case 'D':
      return 0x80;
    case 'F':
      return 0x01;
    default:
      return 0x00;
  }
}

// PCTL bits of the pins a port has: one nibble per pin.
constexpr std::uint32_t PctlBits(std::uint8_t pins) {
  // Each pin contributes four bits at 4 * pin, so pins 0x1F give 0x000FFFFF.
  std::uint32_t mask = 0;
  for (unsigned pin = 0; pin < 8; ++pin) {
    if ((static_cast<unsigned>(pins) >> pin & 1u) != 0) {
      mask |= 0xFu << (4 * pin);
    }
  }
  return mask;
}

// offset, mnemonic, access, reset value, writable bits, bits stored but not modelled. Only the
// pins a port has are writable; port C comes out of reset with PC0-3 on their JTAG function,
// and CR reads 0 for the pins behind the commit lock.
constexpr auto PortRegisters(char port) {
  const std::uint8_t pins = ImplementedPins(port);
  // For port C this is 0x0F, so CR resets to 0xF0 and only its low four bits are writable. On a
  // port without lockable pins CR stays at 0xFF.
  const std::uint8_t locked = LockablePins(port);
  const std::uint32_t jtag = port == 'C' ? 0x0F : 0x00;
  return RegisterTable(
      std::array{
          // 256 aliases: address bits 9:2 mask the pins
          Reg(kData, "DATA").spanning(0x400).writable(pins),
          Reg(kDir, "DIR").writable(pins),
          Reg(kIs, "IS").writable(pins),
          Reg(kIbe, "IBE").writable(pins),
          Reg(kIev, "IEV").writable(pins),
          Reg(kIm, "IM").writable(pins),
          Reg(kRis, "RIS", Access::RO),
          Reg(kMis, "MIS", Access::RO),
          Reg(kIcr, "ICR", Access::WO).writable(pins),  // write 1 to clear RIS
          Reg(kAfsel, "AFSEL").reset(jtag).writable(pins),
          Reg(kDr2r, "DR2R").reset(pins).writable(pins),
          Reg(kDr4r, "DR4R").writable(pins),
          Reg(kDr8r, "DR8R").writable(pins),
          Reg(kOdr, "ODR").writable(pins),
          Reg(kPur, "PUR").reset(jtag).writable(pins),
          Reg(kPdr, "PDR").writable(pins),
          Reg(kSlr, "SLR").writable(pins),
          Reg(kDen, "DEN").reset(jtag).writable(pins),
          Reg(kLock, "LOCK").reset(1),  // reads 1 while locked
          Reg(kCr, "CR").reset(0xFFu & ~static_cast<std::uint32_t>(locked)).writable(locked),
          Reg(kAmsel, "AMSEL").writable(pins),
          Reg(kPctl, "PCTL").reset(jtag != 0 ? 0x00001111 : 0).writable(PctlBits(pins)),
          Reg(kAdcCtl, "ADCCTL").writable(pins).tag(pins, "ADCCTL: ADC trigger from pins"),
          Reg(kDmaCtl, "DMACTL").writable(pins).tag(pins, "DMACTL: uDMA trigger from pins"),
      },
      IdRegisters(kIdValues));
}

constexpr std::array kPortRegisters = {PortRegisters('A'), PortRegisters('B'), PortRegisters('C'),
                                       PortRegisters('D'), PortRegisters('E'), PortRegisters('F')};
// Register lookup searches by offset and needs ascending rows. Checking port A is enough, since
// the other ports use the same offsets.
static_assert(RegisterTableIsSorted(kPortRegisters[0]));
// Ties the count of 24 port registers to the start of the identification rows; adding or removing
// a register breaks the build until the index is adjusted.
static_assert(kPortRegisters[0][24].offset == kIdRegistersFirst);

// Resolved at compile time, so the model reaches a stored value by index without a search.
constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kPortRegisters[0], offset); }
constexpr std::size_t kDataRow = Row(kData);
constexpr std::size_t kDirRow = Row(kDir);
constexpr std::size_t kIsRow = Row(kIs);
constexpr std::size_t kIbeRow = Row(kIbe);
constexpr std::size_t kIevRow = Row(kIev);
constexpr std::size_t kImRow = Row(kIm);
constexpr std::size_t kRisRow = Row(kRis);
constexpr std::size_t kAfselRow = Row(kAfsel);
constexpr std::size_t kDr2rRow = Row(kDr2r);
constexpr std::size_t kDr4rRow = Row(kDr4r);
constexpr std::size_t kDr8rRow = Row(kDr8r);
constexpr std::size_t kPurRow = Row(kPur);
constexpr std::size_t kPdrRow = Row(kPdr);
constexpr std::size_t kDenRow = Row(kDen);
constexpr std::size_t kLockRow = Row(kLock);
constexpr std::size_t kAmselRow = Row(kAmsel);
constexpr std::size_t kCrRow = Row(kCr);

std::uint8_t Byte(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool Bit(std::uint8_t pins, unsigned pin) {
  return ((static_cast<unsigned>(pins) >> pin) & 1u) != 0;
}

}  // namespace

std::uint32_t GpioModel::ApbBase(char port) {
  // Ports E and F do not continue the 0x1000 steps of A to D, hence a table; at() throws for a
  // letter outside 'A' to 'F'.
  static constexpr std::array<std::uint32_t, 6> kBases = {0x40004000, 0x40005000, 0x40006000,
                                                          0x40007000, 0x40024000, 0x40025000};
  return kBases.at(PortIndex(port));
}

unsigned GpioModel::Irq(char port) {
  static constexpr std::array<unsigned, 6> kIrqs = {0, 1, 2, 3, 4, 30};
  return kIrqs.at(PortIndex(port));
}

GpioModel::GpioModel(BoardContext& context, char port, std::uint32_t base)
    : RegisterDevice(context.diagnostics, std::string("GPIO") + port, base, 0x1000,
                     kPortRegisters.at(PortIndex(port))),
      context_(context),
      port_(port),
      implemented_(ImplementedPins(port)),
      lockable_(LockablePins(port)) {
  // The base constructor has already loaded the reset values; this call derives levels_ from them
  // and sets the interrupt line.
  reset();
}

void GpioModel::reset() {
  reset_registers();
  // With the history emptied, a pin is reported again when it next becomes an output, even at the
  // level last reported.
  reported_.fill(std::nullopt);
  // Takes the present levels as the new baseline without comparing, so a reset latches no edge.
  // External drive is not touched and still counts in these levels.
  levels_ = levels();
  update_irq();
}

std::uint8_t GpioModel::reg(std::size_t row) const { return Byte(value(row)); }

bool GpioModel::clocked_on(Aperture aperture) const {
  // A board context without a clock provider counts as unclocked, so the port answers on neither
  // aperture.
  if (context_.clocks == nullptr ||
      !context_.clocks->clocked(PeripheralKind::Gpio, PortIndex(port_))) {
    return false;
  }
  // Compares two booleans, so a clocked port answers on exactly one of the two apertures.
  return context_.clocks->gpio_on_ahb(PortIndex(port_)) == (aperture == Aperture::Ahb);
}

bool GpioModel::analog_mode(char port, unsigned pin) const {
  if (port != port_ || pin >= 8) {
    return false;
  }
  // A pin is analog only with AMSEL set and DEN clear; setting DEN as well makes it digital again.
  return Bit(static_cast<std::uint8_t>(reg(kAmselRow) & ~reg(kDenRow) & implemented_), pin);
}

std::uint8_t GpioModel::driven_outputs() const {
  return static_cast<std::uint8_t>(reg(kDirRow) & reg(kDenRow) & ~reg(kAfselRow) & implemented_);
}

std::uint8_t GpioModel::levels() const {
  // Three disjoint groups decide the level: an output shows DATA, otherwise external drive wins,
  // otherwise the pull-up. With out 0x01 and external_driven_ 0x03, pin 0 follows DATA, pin 1 the
  // outside and pins 2-7 PUR. Pull-downs need no term because an idle pin without pull-up is low.
  // Inputs are not masked with DEN here; load() and after_change() do that.
  const std::uint8_t out = driven_outputs();
  const std::uint8_t ext = static_cast<std::uint8_t>(external_driven_ & ~out);
  const std::uint8_t idle = static_cast<std::uint8_t>(~out & ~external_driven_);
  return static_cast<std::uint8_t>(
      ((reg(kDataRow) & out) | (external_level_ & ext) | (reg(kPurRow) & idle)) & implemented_);
}

bool GpioModel::pin_level(unsigned pin) const { return pin < 8 && Bit(levels(), pin); }

void GpioModel::set_external_level(unsigned pin, std::optional<bool> level) {
  if (pin >= 8) {
    return;
  }
  const auto bit = static_cast<std::uint8_t>(1u << pin);
  if (level) {
    external_driven_ |= bit;
    external_level_ =
        static_cast<std::uint8_t>(*level ? (external_level_ | bit) : (external_level_ & ~bit));
  } else {
    // The old bit in external_level_ may stay, since levels() consults it only for pins marked as
    // driven.
    external_driven_ = static_cast<std::uint8_t>(external_driven_ & ~bit);
  }
  after_change();
}

std::uint32_t GpioModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  switch (reg.offset) {
    case kData:
      // The address supplies the pin mask: offset 0x010 gives 0x04, so only pin 2 can read as 1,
      // and offset 0x3FC shows all eight. Pins with DEN clear read 0.
      return levels() & this->reg(kDenRow) & Byte(offset >> 2);
    case kMis:
      return this->reg(kRisRow) & this->reg(kImRow);
    default:
      return RegisterDevice::load(reg, offset, pop);
  }
}

void GpioModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
                      std::uint32_t previous) {
  // For read-write registers the base class has already stored the new value, so a case that
  // refuses bits must write the old ones back.
  const std::size_t row = row_of(reg);
  const auto v = Byte(value);
  const auto before = Byte(previous);
  // A newly set pad select clears the same pins from the exclusive ones.
  const auto exclude = [&](std::size_t other) {
    if (kPadSelectsAreExclusive) {
      // Only bits going from 0 to 1 count. Writing 0x03 to a cleared DR8R while DR2R is 0xFF
      // leaves DR2R at 0xFC.
      set_value(other, this->reg(other) & ~(v & ~before));
    }
  };
  switch (reg.offset) {
    case kData: {
      const std::uint8_t mask = Byte(offset >> 2);
      // Rebuilt from the previous value because the stored one ignores the address mask. With DATA
      // at 0x01, writing 0xFF at offset 0x010 changes pin 2 alone and gives 0x05.
      set_value(row, ((before & ~mask) | (v & mask)) & implemented_);
      break;
    }
    case kIcr:
      // For a level-sensitive pin still at its active level, after_change() below sets the bit
      // again at once.
      set_value(kRisRow, this->reg(kRisRow) & ~v);
      break;
    case kAfsel:
    case kDen:
      set_value(row, commit_protected(reg, before, v));
      break;
    case kPur:
    case kPdr: {
      const std::uint8_t kept = commit_protected(reg, before, v);
      set_value(row, kept);
      if (kPadSelectsAreExclusive) {
        const std::size_t other = reg.offset == kPur ? kPdrRow : kPurRow;
        // Uses the bits that passed the lock, not the requested ones, so a refused pull leaves the
        // opposite pull alone.
        set_value(other, this->reg(other) & ~(kept & ~before));
      }
      break;
    }
    case kDr2r:
      exclude(kDr4rRow);
      exclude(kDr8rRow);
      break;
    case kDr4r:
      exclude(kDr2rRow);
      exclude(kDr8rRow);
      break;
    case kDr8r:
      exclude(kDr2rRow);
      exclude(kDr4rRow);
      break;
    case kLock:
      // Compares the full word, not the byte in v. The key itself is not kept: the row holds 0 or
      // 1, which is what LOCK reads back.
      set_value(kLockRow, value != kUnlockKey ? 1u : 0u);
      break;
    case kCr:
      if (this->reg(kLockRow) != 0) {
        warning("CR write " + HexWord(value) + " ignored: LOCK is locked (write the key first)");
        set_value(kCrRow, previous);
      }
      break;
    default:
      break;
  }
  // Runs after a write to any register, since direction, enables, pulls and interrupt settings can
  // each move a level or the interrupt line.
  after_change();
}

// Bits of commit-protected pins whose CR bit is 0 keep their value; an attempt to change one
// is a broken rule, reported as a warning.
std::uint8_t GpioModel::commit_protected(const RegisterInfo& reg, std::uint8_t current,
                                         std::uint8_t requested) const {
  // LOCK is not consulted: it guards CR alone, so a pin whose CR bit is 1 stays writable after
  // relocking. On port C at reset, frozen is 0x0F; writing 0xF0 to a DEN of 0x0F warns about PC0-3
  // and stores 0xFF.
  const auto frozen = static_cast<std::uint8_t>(lockable_ & ~this->reg(kCrRow));
  // Rewriting the value a frozen pin already has is no attempt to change it and gives no warning.
  const auto refused = static_cast<std::uint8_t>((current ^ requested) & frozen);
  if (refused != 0) {
    std::string pins;
    for (unsigned pin = 0; pin < 8; ++pin) {
      if (Bit(refused, pin)) {
        pins += std::string(pins.empty() ? "" : ", ") + "P" + port_ + std::to_string(pin);
      }
    }
    warning("write to " + RegisterName(reg) + " of locked pin(s) " + pins +
            " ignored: unlock with LOCK and set CR first");
  }
  return static_cast<std::uint8_t>((requested & ~frozen) | (current & frozen));
}

void GpioModel::after_change() {
  const std::uint8_t den = reg(kDenRow);
  const std::uint8_t is = reg(kIsRow);
  const std::uint8_t iev = reg(kIevRow);
  const std::uint8_t current = levels();
  const auto now = static_cast<std::uint8_t>(current & den);
  // The old levels are masked with the present DEN, so enabling a pin whose level did not move
  // makes no edge.
  const auto before = static_cast<std::uint8_t>(levels_ & den);
  levels_ = current;
  const auto rising = static_cast<std::uint8_t>(now & ~before);
  const auto falling = static_cast<std::uint8_t>(before & ~now);
  const auto edge_pins = static_cast<std::uint8_t>(~is);
  const auto both = static_cast<std::uint8_t>(edge_pins & reg(kIbeRow));
  const auto single = static_cast<std::uint8_t>(edge_pins & ~reg(kIbeRow));
  // IBE pins latch on either edge, the others on the one IEV selects: with IBE 0 and IEV 0x08, a
  // rise of pin 3 sets 0x08 and its fall sets nothing.
  const auto edges = static_cast<std::uint8_t>((both & (rising | falling)) |
                                               (single & iev & rising) | (single & ~iev & falling));
  // Level-sensitive pins show their level in RIS for as long as it lasts.
  const auto active_level = static_cast<std::uint8_t>((iev & now) | (~iev & ~now & den));
  // Edge pins keep their latched bit until ICR clears it. Level pins drop the old bit and take the
  // present condition, so switching a pin to level-sensitive also discards a latched edge.
  auto ris = static_cast<std::uint8_t>(((reg(kRisRow) | edges) & ~is) | (is & active_level));
  set_value(kRisRow, static_cast<std::uint8_t>(ris & implemented_));
  report_outputs();
  update_irq();
}

// Reports each GPIO output whose level differs from the last one reported for it (the first
// time a pin becomes an output, its level is reported).
void GpioModel::report_outputs() {
  const std::uint8_t out = driven_outputs();
  for (unsigned pin = 0; pin < 8; ++pin) {
    if (!Bit(out, pin)) {
      // The last report is kept while the pin is not an output, so returning as an output at the
      // same level reports nothing.
      continue;
    }
    const bool high = Bit(reg(kDataRow), pin);
    if (reported_[pin] != high) {
      // Recorded before the call, so a handler that changes the port again finds this level
      // already reported.
      reported_[pin] = high;
      context_.events.pin_changed(port_, pin, high);
    }
  }
}

void GpioModel::update_irq() {
  irq_line_.drive(context_.interrupts, Irq(port_), (reg(kRisRow) & reg(kImRow)) != 0);
}

}  // namespace quorvel::sim
