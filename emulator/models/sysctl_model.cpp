// System control model: register table, clock-tree arithmetic, PLL and main-oscillator start-up
// on the virtual clock, and clock gating with a ready delay. Values of the device that are not
// confirmed (DID0, DC registers, lock and start-up times) are named constants in one place.
#include "models/sysctl_model.h"

#include <array>
#include <string>
#include <utility>

namespace quorvel::sim {

namespace {

// ---- Register offsets -------------------------------------------------------------------
constexpr std::uint32_t kDid0 = 0x000;
constexpr std::uint32_t kDid1 = 0x004;
constexpr std::uint32_t kDc0 = 0x008;
constexpr std::uint32_t kDc1 = 0x010;
constexpr std::uint32_t kDc2 = 0x014;
constexpr std::uint32_t kDc3 = 0x018;
constexpr std::uint32_t kDc4 = 0x01C;
constexpr std::uint32_t kDc8 = 0x02C;
constexpr std::uint32_t kRis = 0x050;
constexpr std::uint32_t kImc = 0x054;
constexpr std::uint32_t kMisc = 0x058;
constexpr std::uint32_t kResc = 0x05C;
constexpr std::uint32_t kRcc = 0x060;
constexpr std::uint32_t kGpioHbCtl = 0x06C;
constexpr std::uint32_t kRcc2 = 0x070;
constexpr std::uint32_t kMoscCtl = 0x07C;
constexpr std::uint32_t kRcgc0 = 0x100;
constexpr std::uint32_t kRcgc1 = 0x104;
constexpr std::uint32_t kRcgc2 = 0x108;
constexpr std::uint32_t kScgc0 = 0x110;
constexpr std::uint32_t kScgc1 = 0x114;
constexpr std::uint32_t kScgc2 = 0x118;
constexpr std::uint32_t kDcgc0 = 0x120;
constexpr std::uint32_t kDcgc1 = 0x124;
constexpr std::uint32_t kDcgc2 = 0x128;
constexpr std::uint32_t kDslpClkCfg = 0x144;
constexpr std::uint32_t kSysProp = 0x14C;
constexpr std::uint32_t kPllFreq0 = 0x160;
constexpr std::uint32_t kPllFreq1 = 0x164;
constexpr std::uint32_t kPllStat = 0x168;
constexpr std::uint32_t kDc9 = 0x190;
// Gating groups: register = group + block offset (GPIO 0x08, UART 0x18, ADC 0x38).
constexpr std::uint32_t kPpGroup = 0x300;
constexpr std::uint32_t kSrGroup = 0x500;
constexpr std::uint32_t kRcgcGroup = 0x600;
constexpr std::uint32_t kScgcGroup = 0x700;
constexpr std::uint32_t kDcgcGroup = 0x800;
constexpr std::uint32_t kPrGroup = 0xA00;
constexpr std::array<std::uint32_t, 3> kBlockOffset = {0x08, 0x18, 0x38};  // by PeripheralKind
constexpr std::array<std::uint32_t, 3> kBlockBits = {0x3F, 0xFF,
                                                     0x03};  // GPIO A-F, UART0-7, ADC0-1

// ---- Values of this device (unconfirmed ones say so) --------------------------------------
// RESC after power-up (POR; unconfirmed whether EXT is also set) and its defined bits.
constexpr std::uint32_t kRescPowerOn = 1u << static_cast<unsigned>(ResetCause::PowerOn);
constexpr std::uint32_t kRescDefined = 0x0001003F;
constexpr std::uint32_t kDid0Value = 0x10050103;  // VER 1, CLASS 5 (TM4C123), rev. unconfirmed
constexpr std::uint32_t kDid1Value = 0x10A1606E;
constexpr std::uint32_t kDc0Value = 0x007F007F;  // 32 KB SRAM, 256 KB flash
// DC1-DC9: unconfirmed. DC1: JTAG..MPU, ADC0/1 at 1 Msps, MINSYSDIV 2.5, ADC0/1, PWM0/1,
// CAN0/1, WDT1. DC2: UART0-2 (bits 0-2, from DeviceOptions), SSI0/1, QEI0/1, I2C0/1,
// TIMER0-3, COMP0/1. DC3: AIN0-7 pins only. DC4: GPIO A-F, ROM, uDMA. DC8: AIN0-11 on both.
constexpr std::uint32_t kDc1Value = 0x13332FFF;
constexpr std::uint32_t kDc2WithoutUarts = 0x030FF330;
constexpr std::uint32_t kDc3Value = 0x00FF0000;
constexpr std::uint32_t kDc4Value = 0x0000303F;
constexpr std::uint32_t kDc8Value = 0x0FFF0FFF;
constexpr std::uint32_t kDc9Value = 0x00FF00FF;
constexpr std::uint32_t kSysPropValue = 0x00001D31;
constexpr std::uint32_t kPllFreq0Value = 0x00000032;  // MINT 50
constexpr std::uint32_t kPllFreq1Value = 0x00000001;  // N 1, Q 0

// ---- Fields ---------------------------------------------------------------------------------
constexpr std::uint32_t kRisPllL = 1u << 6;
constexpr std::uint32_t kRisMoscPup = 1u << 8;
constexpr std::uint32_t kRisModelled = kRisPllL | kRisMoscPup;
constexpr std::uint32_t kRccMoscDis = 1u << 0;
constexpr std::uint32_t kRccBypass = 1u << 11;
constexpr std::uint32_t kRccPwrDn = 1u << 13;
constexpr std::uint32_t kRccUseSysDiv = 1u << 22;
constexpr std::uint32_t kRcc2Bypass2 = 1u << 11;
constexpr std::uint32_t kRcc2PwrDn2 = 1u << 13;
constexpr std::uint32_t kRcc2SysDiv2Lsb = 1u << 22;
constexpr std::uint32_t kRcc2Div400 = 1u << 30;
constexpr std::uint32_t kRcc2UseRcc2 = 1u << 31;

constexpr std::uint32_t kPioscHz = 16'000'000;
constexpr std::uint32_t kLfioscHz = 30'000;
constexpr std::uint32_t kHibernateOscHz = 32'768;
constexpr std::uint64_t kPllVcoHz = 400'000'000;
constexpr std::uint32_t kAdcPllDivisor = 25;  // ADC clock = VCO / 25 = 16 MHz
constexpr std::uint32_t kMaxSystemClockHz = 80'000'000;
// The divider always applies when the PLL drives the system clock, whatever USESYSDIV says
// (unconfirmed: common knowledge of this family, and 200 MHz undivided is out of range).
constexpr bool kPllForcesSysDiv = true;

// Crystal frequencies by RCC.XTAL code; codes 0x00-0x05 are reserved on this part.
constexpr std::array<std::uint32_t, 0x1B> kXtalHz = {
    0,          0,          0,          0,          0,          0,          4'000'000,
    4'096'000,  4'915'200,  5'000'000,  5'120'000,  6'000'000,  6'144'000,  7'372'800,
    8'000'000,  8'192'000,  10'000'000, 12'000'000, 12'288'000, 13'560'000, 14'318'180,
    16'000'000, 16'384'000, 18'000'000, 20'000'000, 24'000'000, 25'000'000};

enum OscSource : std::uint32_t { kMosc = 0, kPiosc = 1, kPioscDiv4 = 2, kLfiosc = 3, k32k = 7 };

constexpr RegisterInfo R(std::uint32_t offset, std::string_view name, Access access,
                         std::uint32_t reset) {
  return RegisterInfo{offset, name, access, reset};
}

// offset, mnemonic, access, reset value
constexpr std::array kRegisters = {
    R(kDid0, "DID0", Access::RO, kDid0Value),
    R(kDid1, "DID1", Access::RO, kDid1Value),
    R(kDc0, "DC0", Access::RO, kDc0Value),
    R(kDc1, "DC1", Access::RO, kDc1Value),
    R(kDc2, "DC2", Access::RO, kDc2WithoutUarts | 0x7),
    R(kDc3, "DC3", Access::RO, kDc3Value),
    R(kDc4, "DC4", Access::RO, kDc4Value),
    R(kDc8, "DC8", Access::RO, kDc8Value),
    R(kRis, "RIS", Access::RO, 0),
    R(kImc, "IMC", Access::RW, 0),
    R(kMisc, "MISC", Access::W1C, 0),
    R(kResc, "RESC", Access::RW, kRescPowerOn),
    R(kRcc, "RCC", Access::RW, 0x078E3AD1),
    R(kGpioHbCtl, "GPIOHBCTL", Access::RW, 0x00007E00),
    R(kRcc2, "RCC2", Access::RW, 0x07C06810),
    R(kMoscCtl, "MOSCCTL", Access::RW, 0),
    R(kRcgc0, "RCGC0", Access::RO, 0),
    R(kRcgc1, "RCGC1", Access::RO, 0),
    R(kRcgc2, "RCGC2", Access::RO, 0),
    R(kScgc0, "SCGC0", Access::RO, 0),
    R(kScgc1, "SCGC1", Access::RO, 0),
    R(kScgc2, "SCGC2", Access::RO, 0),
    R(kDcgc0, "DCGC0", Access::RO, 0),
    R(kDcgc1, "DCGC1", Access::RO, 0),
    R(kDcgc2, "DCGC2", Access::RO, 0),
    R(kDslpClkCfg, "DSLPCLKCFG", Access::RW, 0x07800000),
    R(kSysProp, "SYSPROP", Access::RO, kSysPropValue),
    R(kPllFreq0, "PLLFREQ0", Access::RO, kPllFreq0Value),
    R(kPllFreq1, "PLLFREQ1", Access::RO, kPllFreq1Value),
    R(kPllStat, "PLLSTAT", Access::RO, 0),
    R(kDc9, "DC9", Access::RO, kDc9Value),
    R(kPpGroup + 0x08, "PPGPIO", Access::RO, 0x3F),
    R(kPpGroup + 0x18, "PPUART", Access::RO, 0xFF),
    R(kPpGroup + 0x38, "PPADC", Access::RO, 0x03),
    R(kSrGroup + 0x08, "SRGPIO", Access::RW, 0),
    R(kSrGroup + 0x18, "SRUART", Access::RW, 0),
    R(kSrGroup + 0x38, "SRADC", Access::RW, 0),
    R(kRcgcGroup + 0x08, "RCGCGPIO", Access::RW, 0),
    R(kRcgcGroup + 0x18, "RCGCUART", Access::RW, 0),
    R(kRcgcGroup + 0x38, "RCGCADC", Access::RW, 0),
    R(kScgcGroup + 0x08, "SCGCGPIO", Access::RW, 0),
    R(kScgcGroup + 0x18, "SCGCUART", Access::RW, 0),
    R(kScgcGroup + 0x38, "SCGCADC", Access::RW, 0),
    R(kDcgcGroup + 0x08, "DCGCGPIO", Access::RW, 0),
    R(kDcgcGroup + 0x18, "DCGCUART", Access::RW, 0),
    R(kDcgcGroup + 0x38, "DCGCADC", Access::RW, 0),
    R(kPrGroup + 0x08, "PRGPIO", Access::RO, 0),
    R(kPrGroup + 0x18, "PRUART", Access::RO, 0),
    R(kPrGroup + 0x38, "PRADC", Access::RO, 0),
};
static_assert(RegisterTableIsSorted(kRegisters));

// The effective clock configuration: RCC2's fields where USERCC2 says so, else RCC's.
struct ClockConfig {
  std::uint32_t oscsrc;
  bool bypass;
  bool pll_powered;
  bool div400;
  std::uint32_t sysdiv;  // SYSDIV or SYSDIV2
  bool sysdiv_lsb;
  bool use_sysdiv;
  std::uint32_t xtal;
};

ClockConfig Decode(std::uint32_t rcc, std::uint32_t rcc2) {
  ClockConfig c{};
  const bool use_rcc2 = (rcc2 & kRcc2UseRcc2) != 0;
  c.xtal = (rcc >> 6) & 0x1F;
  c.use_sysdiv = (rcc & kRccUseSysDiv) != 0;
  if (use_rcc2) {
    c.oscsrc = (rcc2 >> 4) & 0x7;
    c.bypass = (rcc2 & kRcc2Bypass2) != 0;
    c.pll_powered = (rcc2 & kRcc2PwrDn2) == 0;
    c.div400 = (rcc2 & kRcc2Div400) != 0;
    c.sysdiv = (rcc2 >> 23) & 0x3F;
    c.sysdiv_lsb = (rcc2 & kRcc2SysDiv2Lsb) != 0;
  } else {
    c.oscsrc = (rcc >> 4) & 0x3;
    c.bypass = (rcc & kRccBypass) != 0;
    c.pll_powered = (rcc & kRccPwrDn) == 0;
    c.div400 = false;
    c.sysdiv = (rcc >> 23) & 0xF;
    c.sysdiv_lsb = false;
  }
  return c;
}

std::uint32_t XtalHz(std::uint32_t code) { return code < kXtalHz.size() ? kXtalHz[code] : 0; }

// Frequency of an oscillator source, 0 when the code is reserved.
std::uint32_t OscillatorHz(const ClockConfig& c) {
  switch (c.oscsrc) {
    case kMosc:
      return XtalHz(c.xtal);
    case kPiosc:
      return kPioscHz;
    case kPioscDiv4:
      return kPioscHz / 4;
    case kLfiosc:
      return kLfioscHz;
    case k32k:
      return kHibernateOscHz;
    default:
      return 0;
  }
}

}  // namespace

SysCtlModel::SysCtlModel(BoardContext& context, const DeviceOptions& options)
    : RegisterDevice(context.diagnostics, "SYSCTL", kBase, 0x1000, kRegisters),
      context_(context),
      rcc_(find_register(kRcc)->reset),
      rcc2_(find_register(kRcc2)->reset),
      gpiohbctl_(find_register(kGpioHbCtl)->reset),
      dslpclkcfg_(find_register(kDslpClkCfg)->reset),
      events_(context.scheduler) {
  gating(PeripheralKind::Gpio).present = 0x3F;
  std::uint32_t uarts = 0xF8;  // UART3-7 exist on the device; the board lacks none of them
  for (unsigned i = 0; i < 3; ++i) {
    if (options.uart_present[i]) {
      uarts |= 1u << i;
    }
  }
  gating(PeripheralKind::Uart).present = uarts;
  gating(PeripheralKind::Adc).present = 0x03;
  system_clock_hz_ = kPioscHz;
  store_clock_config();
}

SysCtlModel::~SysCtlModel() = default;

void SysCtlModel::reset(ResetCause cause) {
  events_.cancel_all();
  pll_event_.reset();
  mosc_event_.reset();
  for (Gating& g : gating_) {
    g.run_clock = g.sleep_clock = g.deep_sleep_clock = g.software_reset = g.ready = 0;
  }
  rcc_ = find_register(kRcc)->reset;
  rcc2_ = find_register(kRcc2)->reset;
  gpiohbctl_ = find_register(kGpioHbCtl)->reset;
  dslpclkcfg_ = find_register(kDslpClkCfg)->reset;
  ris_ = imc_ = moscctl_ = 0;
  pll_locked_ = false;
  mosc_stable_ = false;
  pll_reference_.reset();
  resc_ |= 1u << static_cast<unsigned>(cause);
  update_irq();
  store_clock_config();
}

bool SysCtlModel::present(PeripheralKind kind, unsigned instance) const {
  return instance < 32 && (gating(kind).present >> instance & 1u) != 0;
}

bool SysCtlModel::clocked(PeripheralKind kind, unsigned instance) const {
  if (instance >= 32) {
    return false;
  }
  const Gating& g = gating(kind);
  const std::uint32_t bit = 1u << instance;
  return (g.present & g.run_clock & g.ready & ~g.software_reset & bit) != 0;
}

std::uint32_t SysCtlModel::adc_clock_hz() const {
  const ClockConfig c = Decode(rcc_, rcc2_);
  if (c.bypass) {
    return system_clock_hz_;
  }
  return static_cast<std::uint32_t>(kPllVcoHz / kAdcPllDivisor);
}

void SysCtlModel::set_clock_change_listener(Listener listener) {
  clock_listener_ = std::move(listener);
}

void SysCtlModel::set_peripheral_reset_listener(ResetListener listener) {
  reset_listener_ = std::move(listener);
}

std::uint32_t SysCtlModel::load(const RegisterInfo& reg, std::uint32_t offset, bool /*pop*/) {
  const auto legacy = [this](PeripheralKind kind, std::uint32_t Gating::*field, std::uint32_t mask,
                             unsigned shift) { return (gating(kind).*field & mask) << shift; };
  switch (offset) {
    case kDc2: {
      return kDc2WithoutUarts | (gating(PeripheralKind::Uart).present & 0x7);
    }
    case kRis:
      return ris_;
    case kImc:
      return imc_;
    case kMisc:
      return ris_ & imc_;
    case kResc:
      return resc_;
    case kRcc:
      return rcc_;
    case kGpioHbCtl:
      return gpiohbctl_;
    case kRcc2:
      return rcc2_;
    case kMoscCtl:
      return moscctl_;
    // The legacy gating registers mirror the per-block ones (bit positions of RCGC0-2).
    case kRcgc0:
      return legacy(PeripheralKind::Adc, &Gating::run_clock, 0x3, 16);
    case kRcgc1:
      return legacy(PeripheralKind::Uart, &Gating::run_clock, 0x7, 0);
    case kRcgc2:
      return legacy(PeripheralKind::Gpio, &Gating::run_clock, 0x3F, 0);
    case kScgc0:
      return legacy(PeripheralKind::Adc, &Gating::sleep_clock, 0x3, 16);
    case kScgc1:
      return legacy(PeripheralKind::Uart, &Gating::sleep_clock, 0x7, 0);
    case kScgc2:
      return legacy(PeripheralKind::Gpio, &Gating::sleep_clock, 0x3F, 0);
    case kDcgc0:
      return legacy(PeripheralKind::Adc, &Gating::deep_sleep_clock, 0x3, 16);
    case kDcgc1:
      return legacy(PeripheralKind::Uart, &Gating::deep_sleep_clock, 0x7, 0);
    case kDcgc2:
      return legacy(PeripheralKind::Gpio, &Gating::deep_sleep_clock, 0x3F, 0);
    case kDslpClkCfg:
      return dslpclkcfg_;
    case kPllStat:
      return pll_locked_ ? 1u : 0u;
    default:
      break;
  }
  const std::uint32_t group = offset & 0xF00;
  for (std::size_t k = 0; k < kBlockOffset.size(); ++k) {
    if ((offset & 0xFF) != kBlockOffset[k] || group < kPpGroup) {
      continue;
    }
    const Gating& g = gating_[k];
    switch (group) {
      case kPpGroup:
        return g.present;
      case kSrGroup:
        return g.software_reset;
      case kRcgcGroup:
        return g.run_clock;
      case kScgcGroup:
        return g.sleep_clock;
      case kDcgcGroup:
        return g.deep_sleep_clock;
      case kPrGroup:
        return g.ready;
      default:
        break;
    }
  }
  return reg.reset;  // identification and capability registers
}

void SysCtlModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kImc:
      if ((value & ~kRisModelled) != 0) {
        unmodelled("IMC interrupts other than PLLLIM and MOSCPUPIM");
      }
      imc_ = value & 0x0DCA;  // the defined mask bits (1, 3, 6, 7, 8, 10, 11)
      update_irq();
      return;
    case kMisc:
      ris_ &= ~value;
      update_irq();
      return;
    case kResc:
      resc_ = value & kRescDefined;  // software clears the causes it has seen
      return;
    case kRcc:
      rcc_ = value;
      store_clock_config();
      return;
    case kRcc2:
      rcc2_ = value;
      store_clock_config();
      return;
    case kGpioHbCtl:
      gpiohbctl_ = value;
      if ((value & 0x3F) != 0) {
        unmodelled("GPIOHBCTL: the AHB aperture of GPIO ports A-F");
      }
      return;
    case kMoscCtl:
      moscctl_ = value & 0x7;
      return;
    case kDslpClkCfg:
      dslpclkcfg_ = value;
      return;
    default:
      break;
  }
  for (std::size_t k = 0; k < kBlockOffset.size(); ++k) {
    if ((offset & 0xFF) == kBlockOffset[k]) {
      store_gating(static_cast<PeripheralKind>(k), offset & 0xF00, value);
      return;
    }
  }
  guest_error("write to " + std::string(reg.name) + " has no effect");
}

void SysCtlModel::reject_write(const RegisterInfo& reg, std::uint32_t value) {
  if (reg.offset >= kRcgc0 && reg.offset <= kDcgc2) {
    warning("write of " + HexWord(value) + " to legacy " + std::string(reg.name) +
            " ignored: its fields are read-only; use the per-block gating registers");
    return;
  }
  RegisterDevice::reject_write(reg, value);
}

void SysCtlModel::store_gating(PeripheralKind kind, std::uint32_t group, std::uint32_t value) {
  const std::size_t k = static_cast<std::size_t>(kind);
  Gating& g = gating_[k];
  value &= kBlockBits[k];
  switch (group) {
    case kSrGroup: {
      const std::uint32_t entering = value & ~g.software_reset;
      const std::uint32_t leaving = g.software_reset & ~value;
      g.software_reset = value;
      g.ready &= ~value;
      for (unsigned i = 0; i < 8; ++i) {
        if ((entering >> i & 1u) != 0 && reset_listener_) {
          reset_listener_(kind, i);
        }
      }
      become_ready(kind, leaving & g.run_clock);
      return;
    }
    case kRcgcGroup: {
      const std::uint32_t starting = value & ~g.run_clock;
      g.run_clock = value;
      g.ready &= value;  // a gated clock is not ready at once
      become_ready(kind, starting);
      return;
    }
    case kScgcGroup:
      g.sleep_clock = value;
      return;
    case kDcgcGroup:
      g.deep_sleep_clock = value;
      return;
    default:
      return;
  }
}

// Blocks whose clock was just turned on (or that left reset) answer after a short delay.
void SysCtlModel::become_ready(PeripheralKind kind, std::uint32_t bits) {
  bits &= gating(kind).present;
  if (bits == 0) {
    return;
  }
  events_.at(context_.scheduler.now() + kReadyDelayCycles, [this, kind, bits] {
    Gating& g = gating(kind);
    g.ready |= bits & g.run_clock & ~g.software_reset & g.present;
  });
}

void SysCtlModel::store_clock_config() {
  const ClockConfig c = Decode(rcc_, rcc2_);
  std::uint32_t osc_hz = OscillatorHz(c);
  if (osc_hz == 0) {
    guest_error(c.oscsrc == kMosc
                    ? "XTAL code " + HexWord(c.xtal) + " is reserved"
                    : "oscillator source " + std::to_string(c.oscsrc) + " is reserved");
    osc_hz = kPioscHz;
  }
  std::uint64_t hz = 0;
  if (c.bypass) {
    hz = osc_hz;
    if (c.use_sysdiv) {
      hz /= c.sysdiv + 1u;
    }
  } else if (c.div400) {
    hz = kPllVcoHz / ((c.sysdiv << 1 | (c.sysdiv_lsb ? 1u : 0u)) + 1u);
  } else if (c.use_sysdiv || kPllForcesSysDiv) {
    hz = kPllVcoHz / 2 / (c.sysdiv + 1u);
  } else {
    hz = kPllVcoHz / 2;
  }

  const std::uint32_t before = system_clock_hz_;
  system_clock_hz_ = static_cast<std::uint32_t>(hz);
  if (system_clock_hz_ != before && clock_listener_) {
    clock_listener_(system_clock_hz_);
  }

  if (c.oscsrc == kMosc && (rcc_ & kRccMoscDis) != 0 && (c.bypass || c.pll_powered)) {
    warning("the main oscillator is selected while MOSCDIS keeps it disabled");
  }
  update_mosc();
  update_pll();
  if (!c.bypass) {
    if (!c.pll_powered) {
      warning("system clock taken from the PLL while the PLL is powered down");
    } else if (!pll_locked_) {
      warning("system clock switched to the PLL before PLLSTAT.LOCK");
    }
  }
  if (system_clock_hz_ > kMaxSystemClockHz) {
    warning("system clock " + std::to_string(system_clock_hz_) + " Hz exceeds 80 MHz");
  }
}

void SysCtlModel::update_mosc() {
  if ((rcc_ & kRccMoscDis) != 0) {
    events_.cancel(mosc_event_);
    mosc_stable_ = false;
    return;
  }
  if (mosc_stable_ || mosc_event_) {
    return;
  }
  const Cycles when =
      context_.scheduler.now() + context_.scheduler.cycles_for_seconds(kMoscStartupSeconds);
  mosc_event_ = events_.at(when, [this] {
    mosc_event_.reset();
    mosc_stable_ = true;
    ris_ |= kRisMoscPup;
    update_irq();
    update_pll();
  });
}

void SysCtlModel::update_pll() {
  const ClockConfig c = Decode(rcc_, rcc2_);
  std::optional<std::uint64_t> reference;
  if (c.oscsrc == kMosc && (rcc_ & kRccMoscDis) == 0 && XtalHz(c.xtal) >= 5'000'000) {
    reference = std::uint64_t{kMosc} << 32 | XtalHz(c.xtal);
  } else if (c.oscsrc == kPiosc) {
    reference = std::uint64_t{kPiosc} << 32 | kPioscHz;
  }
  if (!c.pll_powered || !reference) {
    events_.cancel(pll_event_);
    pll_locked_ = false;
    pll_reference_.reset();
    return;
  }
  if (pll_reference_ == reference && (pll_locked_ || pll_event_)) {
    return;  // locked, or locking, to this reference already
  }
  events_.cancel(pll_event_);
  pll_locked_ = false;
  pll_reference_ = reference;
  if (c.oscsrc == kMosc && !mosc_stable_) {
    return;  // the lock starts once the crystal runs (update_mosc calls back)
  }
  const Cycles when =
      context_.scheduler.now() + context_.scheduler.cycles_for_seconds(kPllLockSeconds);
  pll_event_ = events_.at(when, [this] {
    pll_event_.reset();
    pll_locked_ = true;
    ris_ |= kRisPllL;
    update_irq();
  });
}

void SysCtlModel::update_irq() {
  irq_line_.drive(context_.interrupts, kIrq, (ris_ & imc_ & kRisModelled) != 0);
}

}  // namespace quorvel::sim
