// GPIO port model: register table, address-masked data, the commit lock, pin levels with
// pulls and external drive, edge/level interrupt detection and output-change reporting.
#include "models/gpio_model.h"

#include <array>
#include <string>

namespace quorvel::sim {

namespace {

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

constexpr RegisterInfo R(std::uint32_t offset, std::string_view name, Access access,
                         std::uint32_t reset, std::uint32_t span = 4) {
  return RegisterInfo{offset, name, access, reset, span};
}

// offset, mnemonic, access, reset value (port C, D and F differ where noted in reset())
constexpr auto kRegisters = WithIdRegisters(
    std::array{
        R(kData, "DATA", Access::RW, 0, 0x400),  // 256 aliases: address bits 9:2 mask the pins
        R(kDir, "DIR", Access::RW, 0),
        R(kIs, "IS", Access::RW, 0),
        R(kIbe, "IBE", Access::RW, 0),
        R(kIev, "IEV", Access::RW, 0),
        R(kIm, "IM", Access::RW, 0),
        R(kRis, "RIS", Access::RO, 0),
        R(kMis, "MIS", Access::RO, 0),
        R(kIcr, "ICR", Access::WO, 0),      // write 1 to clear RIS
        R(kAfsel, "AFSEL", Access::RW, 0),  // port C: 0x0F
        R(kDr2r, "DR2R", Access::RW, 0xFF),
        R(kDr4r, "DR4R", Access::RW, 0),
        R(kDr8r, "DR8R", Access::RW, 0),
        R(kOdr, "ODR", Access::RW, 0),
        R(kPur, "PUR", Access::RW, 0),  // port C: 0x0F
        R(kPdr, "PDR", Access::RW, 0),
        R(kSlr, "SLR", Access::RW, 0),
        R(kDen, "DEN", Access::RW, 0),    // port C: 0x0F
        R(kLock, "LOCK", Access::RW, 1),  // reads 1 while locked
        R(kCr, "CR", Access::RW, 0xFF),   // port C 0xF0, D 0x7F, F 0xFE
        R(kAmsel, "AMSEL", Access::RW, 0),
        R(kPctl, "PCTL", Access::RW, 0),  // port C: 0x00001111
        R(kAdcCtl, "ADCCTL", Access::RW, 0),
        R(kDmaCtl, "DMACTL", Access::RW, 0),
    },
    kIdValues);
static_assert(RegisterTableIsSorted(kRegisters));
static_assert(kRegisters[24].offset == kIdRegistersFirst);

unsigned PortIndex(char port) { return static_cast<unsigned>(port - 'A'); }

std::uint8_t ImplementedPins(char port) {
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
std::uint8_t LockablePins(char port) {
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

std::uint8_t Byte(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool Bit(std::uint8_t pins, unsigned pin) {
  return ((static_cast<unsigned>(pins) >> pin) & 1u) != 0;
}

}  // namespace

std::uint32_t GpioModel::ApbBase(char port) {
  static constexpr std::array<std::uint32_t, 6> kBases = {0x40004000, 0x40005000, 0x40006000,
                                                          0x40007000, 0x40024000, 0x40025000};
  return kBases.at(PortIndex(port));
}

unsigned GpioModel::Irq(char port) {
  static constexpr std::array<unsigned, 6> kIrqs = {0, 1, 2, 3, 4, 30};
  return kIrqs.at(PortIndex(port));
}

GpioModel::GpioModel(BoardContext& context, char port, std::uint32_t base)
    : RegisterDevice(context.diagnostics, std::string("GPIO") + port, base, 0x1000, kRegisters),
      context_(context),
      port_(port),
      implemented_(ImplementedPins(port)),
      lockable_(LockablePins(port)) {
  reset();
}

void GpioModel::reset() {
  const bool jtag = port_ == 'C';
  data_ = dir_ = is_ = ibe_ = iev_ = im_ = ris_ = 0;
  afsel_ = jtag ? 0x0F : 0;
  dr2r_ = implemented_;
  dr4r_ = dr8r_ = odr_ = pdr_ = slr_ = 0;
  pur_ = jtag ? 0x0F : 0;
  den_ = jtag ? 0x0F : 0;
  locked_ = true;
  cr_ = static_cast<std::uint8_t>(~lockable_);  // only the protected pins' bits can be 0
  amsel_ = 0;
  pctl_ = jtag ? 0x00001111 : 0;
  adcctl_ = dmactl_ = 0;
  reported_.fill(std::nullopt);
  update_irq();
}

bool GpioModel::clocked() const {
  return context_.clocks != nullptr &&
         context_.clocks->clocked(PeripheralKind::Gpio, PortIndex(port_));
}

bool GpioModel::analog_mode(char port, unsigned pin) const {
  if (port != port_ || pin >= 8) {
    return false;
  }
  return Bit(static_cast<std::uint8_t>(amsel_ & ~den_ & implemented_), pin);
}

std::uint8_t GpioModel::driven_outputs() const {
  return static_cast<std::uint8_t>(dir_ & den_ & ~afsel_ & implemented_);
}

std::uint8_t GpioModel::levels() const {
  const std::uint8_t out = driven_outputs();
  const std::uint8_t ext = static_cast<std::uint8_t>(external_driven_ & ~out);
  const std::uint8_t idle = static_cast<std::uint8_t>(~out & ~external_driven_);
  return static_cast<std::uint8_t>(((data_ & out) | (external_level_ & ext) | (pur_ & idle)) &
                                   implemented_);
}

bool GpioModel::pin_level(unsigned pin) const { return pin < 8 && Bit(levels(), pin); }

void GpioModel::set_external_level(unsigned pin, std::optional<bool> level) {
  if (pin >= 8) {
    return;
  }
  const std::uint8_t before = levels();
  const auto bit = static_cast<std::uint8_t>(1u << pin);
  if (level) {
    external_driven_ |= bit;
    external_level_ =
        static_cast<std::uint8_t>(*level ? (external_level_ | bit) : (external_level_ & ~bit));
  } else {
    external_driven_ = static_cast<std::uint8_t>(external_driven_ & ~bit);
  }
  after_change(before);
}

std::uint32_t GpioModel::load(const RegisterInfo& reg, std::uint32_t offset, bool /*pop*/) {
  switch (reg.offset) {
    case kData:
      return levels() & den_ & Byte(offset >> 2);
    case kDir:
      return dir_;
    case kIs:
      return is_;
    case kIbe:
      return ibe_;
    case kIev:
      return iev_;
    case kIm:
      return im_;
    case kRis:
      return ris_;
    case kMis:
      return ris_ & im_;
    case kAfsel:
      return afsel_;
    case kDr2r:
      return dr2r_;
    case kDr4r:
      return dr4r_;
    case kDr8r:
      return dr8r_;
    case kOdr:
      return odr_;
    case kPur:
      return pur_;
    case kPdr:
      return pdr_;
    case kSlr:
      return slr_;
    case kDen:
      return den_;
    case kLock:
      return locked_ ? 1u : 0u;
    case kCr:
      return cr_;
    case kAmsel:
      return amsel_;
    case kPctl:
      return pctl_;
    case kAdcCtl:
      return adcctl_;
    case kDmaCtl:
      return dmactl_;
    default:
      return reg.reset;  // identification registers
  }
}

void GpioModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value) {
  const std::uint8_t before = levels();
  const std::uint8_t v = Byte(value) & implemented_;
  // Sets `bits` in `target` and, the pads being exclusive, clears them from the others.
  const auto select = [](std::uint8_t& target, std::uint8_t bits, std::uint8_t& other1,
                         std::uint8_t* other2) {
    const auto newly = static_cast<std::uint8_t>(bits & ~target);
    target = bits;
    if (kPadSelectsAreExclusive) {
      other1 = static_cast<std::uint8_t>(other1 & ~newly);
      if (other2 != nullptr) {
        *other2 = static_cast<std::uint8_t>(*other2 & ~newly);
      }
    }
  };
  switch (reg.offset) {
    case kData: {
      const std::uint8_t mask = Byte(offset >> 2);
      data_ = static_cast<std::uint8_t>(((data_ & ~mask) | (v & mask)) & implemented_);
      break;
    }
    case kDir:
      dir_ = v;
      break;
    case kIs:
      is_ = v;
      break;
    case kIbe:
      ibe_ = v;
      break;
    case kIev:
      iev_ = v;
      break;
    case kIm:
      im_ = v;
      break;
    case kIcr:
      ris_ = static_cast<std::uint8_t>(ris_ & ~v);
      break;
    case kAfsel:
      store_protected(afsel_, reg.name, v);
      break;
    case kDr2r:
      select(dr2r_, v, dr4r_, &dr8r_);
      break;
    case kDr4r:
      select(dr4r_, v, dr2r_, &dr8r_);
      break;
    case kDr8r:
      select(dr8r_, v, dr2r_, &dr4r_);
      break;
    case kOdr:
      odr_ = v;
      break;
    case kPur: {
      std::uint8_t pur = pur_;
      store_protected(pur, reg.name, v);
      select(pur_, pur, pdr_, nullptr);
      break;
    }
    case kPdr: {
      std::uint8_t pdr = pdr_;
      store_protected(pdr, reg.name, v);
      select(pdr_, pdr, pur_, nullptr);
      break;
    }
    case kSlr:
      slr_ = v;
      break;
    case kDen:
      store_protected(den_, reg.name, v);
      break;
    case kLock:
      locked_ = value != kUnlockKey;
      break;
    case kCr:
      if (locked_) {
        warning("CR write " + HexWord(value) + " ignored: LOCK is locked (write the key first)");
      } else {
        cr_ = static_cast<std::uint8_t>(~lockable_ | (v & lockable_));
      }
      break;
    case kAmsel:
      amsel_ = v;
      break;
    case kPctl: {
      std::uint32_t mask = 0;
      for (unsigned pin = 0; pin < 8; ++pin) {
        if (Bit(implemented_, pin)) {
          mask |= 0xFu << (4 * pin);
        }
      }
      pctl_ = value & mask;
      break;
    }
    case kAdcCtl:
      adcctl_ = v;
      if (v != 0) {
        unmodelled("ADCCTL: ADC trigger from pins");
      }
      break;
    case kDmaCtl:
      dmactl_ = v;
      if (v != 0) {
        unmodelled("DMACTL: uDMA trigger from pins");
      }
      break;
    default:
      break;
  }
  after_change(before);
}

// Bits of commit-protected pins whose CR bit is 0 keep their value; an attempt to change one
// is a broken rule, reported as a warning.
void GpioModel::store_protected(std::uint8_t& reg, std::string_view name, std::uint32_t value) {
  const auto requested = static_cast<std::uint8_t>(value & implemented_);
  const auto frozen = static_cast<std::uint8_t>(lockable_ & ~cr_);
  const auto refused = static_cast<std::uint8_t>((reg ^ requested) & frozen);
  if (refused != 0) {
    std::string pins;
    for (unsigned pin = 0; pin < 8; ++pin) {
      if (Bit(refused, pin)) {
        pins += std::string(pins.empty() ? "" : ", ") + "P" + port_ + std::to_string(pin);
      }
    }
    warning("write to " + std::string(name) + " of locked pin(s) " + pins +
            " ignored: unlock with LOCK and set CR first");
  }
  reg = static_cast<std::uint8_t>((requested & ~frozen) | (reg & frozen));
}

void GpioModel::after_change(std::uint8_t previous_levels) {
  const auto now = static_cast<std::uint8_t>(levels() & den_);
  const auto before = static_cast<std::uint8_t>(previous_levels & den_);
  const auto rising = static_cast<std::uint8_t>(now & ~before);
  const auto falling = static_cast<std::uint8_t>(before & ~now);
  const auto edge_pins = static_cast<std::uint8_t>(~is_);
  const auto both = static_cast<std::uint8_t>(edge_pins & ibe_);
  const auto single = static_cast<std::uint8_t>(edge_pins & ~ibe_);
  const auto edges = static_cast<std::uint8_t>(
      (both & (rising | falling)) | (single & iev_ & rising) | (single & ~iev_ & falling));
  // Level-sensitive pins show their level in RIS for as long as it lasts.
  const auto active_level = static_cast<std::uint8_t>((iev_ & now) | (~iev_ & ~now & den_));
  ris_ = static_cast<std::uint8_t>(((ris_ | edges) & ~is_) | (is_ & active_level));
  ris_ = static_cast<std::uint8_t>(ris_ & implemented_);
  report_outputs();
  update_irq();
}

// Reports each GPIO output whose level differs from the last one reported for it (the first
// time a pin becomes an output, its level is reported).
void GpioModel::report_outputs() {
  const std::uint8_t out = driven_outputs();
  for (unsigned pin = 0; pin < 8; ++pin) {
    if (!Bit(out, pin)) {
      continue;
    }
    const bool high = Bit(data_, pin);
    if (reported_[pin] != high) {
      reported_[pin] = high;
      context_.events.pin_changed(port_, pin, high);
    }
  }
}

void GpioModel::update_irq() {
  irq_line_.drive(context_.interrupts, Irq(port_), (ris_ & im_) != 0);
}

}  // namespace quorvel::sim
