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
constexpr std::uint32_t kScgc0 = 0x110;
constexpr std::uint32_t kDcgc0 = 0x120;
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
constexpr std::array<std::uint32_t, 6> kGatingGroups = {kPpGroup,   kSrGroup,   kRcgcGroup,
                                                        kScgcGroup, kDcgcGroup, kPrGroup};
constexpr std::array<std::string_view, 6> kGatingNames = {"PP", "SR", "RCGC", "SCGC", "DCGC", "PR"};
enum GatingGroup : std::size_t { kPp, kSr, kRcgc, kScgc, kDcgc, kPr };

// The blocks whose clocks this model gates, in PeripheralKind order: their offset inside each
// gating group, name and instance bits (GPIO A-F, UART0-7, ADC0-1).
struct GatedBlock {
  std::uint32_t offset;
  std::string_view name;
  std::uint32_t bits;
};
constexpr std::array<GatedBlock, 6> kGatedBlocks = {{
    {0x08, "GPIO", 0x3F},
    {0x18, "UART", 0xFF},
    {0x38, "ADC", 0x03},
    {0x04, "TIMER", 0x3F},
    {0x5C, "WTIMER", 0x3F},
    {0x00, "WD", 0x03},
}};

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
constexpr std::uint32_t kRisDefined = 0x0DCA;  // bits 1, 3, 6, 7, 8, 10, 11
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

// The six gating registers of one block: present (its instances, read-only), software reset,
// run, sleep and deep-sleep clocks, and ready (read-only, set by the model).
constexpr std::array<RegisterInfo, 6> GatingRows(const GatedBlock& block) {
  std::array<RegisterInfo, 6> rows{};
  for (std::size_t g = 0; g < rows.size(); ++g) {
    const bool read_only = g == kPp || g == kPr;
    rows[g] =
        Reg(kGatingGroups[g] + block.offset, kGatingNames[g], read_only ? Access::RO : Access::RW)
            .reset(g == kPp ? block.bits : 0)
            .writable(block.bits)
            .named(block.name);
  }
  return rows;
}

// ---- Legacy gating registers ------------------------------------------------------------------
// RCGC0-2 (run), SCGC0-2 (sleep), DCGC0-2 (deep sleep) gather the bits of the older blocks in
// three words. The bits of blocks gated here mirror their per-block registers both ways; the
// others (blocks this board does not model) are stored only.
constexpr std::array<std::uint32_t, 3> kLegacyGroups = {kRcgc0, kScgc0, kDcgc0};
constexpr std::array<GatingGroup, 3> kLegacyGating = {kRcgc, kScgc, kDcgc};
struct LegacyField {
  unsigned word;  // 0, 1 or 2: RCGC0, RCGC1, RCGC2 (and SCGCn, DCGCn)
  unsigned first_bit;
  PeripheralKind kind;
  unsigned first_instance;
  unsigned count;
};
constexpr std::array<LegacyField, 6> kLegacyFields = {{
    {0, 3, PeripheralKind::Watchdog, 0, 1},
    {0, 28, PeripheralKind::Watchdog, 1, 1},
    {0, 16, PeripheralKind::Adc, 0, 2},
    {1, 0, PeripheralKind::Uart, 0, 3},
    {1, 16, PeripheralKind::Timer, 0, 4},
    {2, 0, PeripheralKind::Gpio, 0, 6},
}};
// Defined bits of each word: RCGC0 WDT0, HIB, ADC0SPD, ADC1SPD, ADC0/1, PWM0, CAN0/1, WDT1;
// RCGC1 UART0-2, SSI0/1, QEI0/1, I2C0, I2C1, TIMER0-3, COMP0/1; RCGC2 GPIOA-F, UDMA, USB0.
constexpr std::array<std::uint32_t, 3> kLegacyDefined = {0x13130F48, 0x030F5337, 0x0001203F};
// The hibernation module's clock is on at reset (unconfirmed; it is not modelled).
constexpr std::uint32_t kLegacy0Reset = 1u << 6;

constexpr std::uint32_t FieldBits(const LegacyField& field) {
  return ((1u << field.count) - 1u) << field.first_bit;
}
constexpr std::array<std::uint32_t, 3> LegacyMirrored() {
  std::array<std::uint32_t, 3> mirrored{};
  for (const LegacyField& field : kLegacyFields) {
    mirrored[field.word] |= FieldBits(field);
  }
  return mirrored;
}
constexpr auto kLegacyMirrored = LegacyMirrored();

// The three rows of one legacy word n: RCGCn, SCGCn, DCGCn.
constexpr std::array<RegisterInfo, 3> LegacyRows(unsigned word) {
  constexpr std::array<std::string_view, 3> kNames = {"RCGC", "SCGC", "DCGC"};
  constexpr std::array<std::string_view, 3> kUnmodelled = {
      "PWM0 and CAN clocks and the ADC sample-rate limit in the legacy gating registers",
      "SSI, QEI, I2C and comparator clocks in the legacy gating registers",
      "uDMA and USB clocks in the legacy gating registers"};
  std::array<RegisterInfo, 3> rows{};
  for (std::size_t g = 0; g < rows.size(); ++g) {
    const std::uint32_t stored = kLegacyDefined[word] & ~kLegacyMirrored[word];
    rows[g] = Reg(kLegacyGroups[g] + 4 * word, kNames[g])
                  .reset(word == 0 ? kLegacy0Reset : 0)
                  .writable(kLegacyDefined[word])
                  .tag(stored & ~kLegacy0Reset, kUnmodelled[word])
                  .named("", static_cast<int>(word));
  }
  return rows;
}

// offset, mnemonic, access, reset value, writable bits, bits stored but not modelled
constexpr auto kRegisters = RegisterTable(
    std::array{
        Reg(kDid0, "DID0", Access::RO).reset(kDid0Value),
        Reg(kDid1, "DID1", Access::RO).reset(kDid1Value),
        Reg(kDc0, "DC0", Access::RO).reset(kDc0Value),
        Reg(kDc1, "DC1", Access::RO).reset(kDc1Value),
        Reg(kDc2, "DC2", Access::RO).reset(kDc2WithoutUarts | 0x7),  // UARTs from the board
        Reg(kDc3, "DC3", Access::RO).reset(kDc3Value),
        Reg(kDc4, "DC4", Access::RO).reset(kDc4Value),
        Reg(kDc8, "DC8", Access::RO).reset(kDc8Value),
        Reg(kRis, "RIS", Access::RO).fields({{kRisPllL, "PLLLRIS"}, {kRisMoscPup, "MOSCPUPRIS"}}),
        Reg(kImc, "IMC")
            .writable(kRisDefined)
            .tag(kRisDefined & ~kRisModelled, "IMC interrupts other than PLLLIM and MOSCPUPIM"),
        Reg(kMisc, "MISC", Access::W1C),  // reads RIS & IMC, clears RIS
        // software clears the causes it has seen; a system reset adds its own
        Reg(kResc, "RESC").reset(kRescPowerOn).writable(kRescDefined),
        Reg(kRcc, "RCC").reset(0x078E3AD1),
        Reg(kGpioHbCtl, "GPIOHBCTL").reset(0x00007E00),  // bit n: port n on its AHB aperture
        Reg(kRcc2, "RCC2").reset(0x07C06810),
        Reg(kMoscCtl, "MOSCCTL").writable(0x7),
        Reg(kDslpClkCfg, "DSLPCLKCFG").reset(0x07800000),
        Reg(kSysProp, "SYSPROP", Access::RO).reset(kSysPropValue),
        Reg(kPllFreq0, "PLLFREQ0", Access::RO).reset(kPllFreq0Value),
        Reg(kPllFreq1, "PLLFREQ1", Access::RO).reset(kPllFreq1Value),
        Reg(kPllStat, "PLLSTAT", Access::RO),
        Reg(kDc9, "DC9", Access::RO).reset(kDc9Value),
    },
    GatingRows(kGatedBlocks[0]), GatingRows(kGatedBlocks[1]), GatingRows(kGatedBlocks[2]),
    GatingRows(kGatedBlocks[3]), GatingRows(kGatedBlocks[4]), GatingRows(kGatedBlocks[5]),
    LegacyRows(0), LegacyRows(1), LegacyRows(2));
static_assert(RegisterTableIsSorted(kRegisters));

constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kRegisters, offset); }
constexpr std::size_t kRisRow = Row(kRis);
constexpr std::size_t kImcRow = Row(kImc);
constexpr std::size_t kRescRow = Row(kResc);
constexpr std::size_t kRccRow = Row(kRcc);
constexpr std::size_t kRcc2Row = Row(kRcc2);
constexpr std::size_t kGpioHbCtlRow = Row(kGpioHbCtl);

// Row of gating register `group` of block `kind`.
constexpr std::size_t GatingRow(PeripheralKind kind, GatingGroup group) {
  return RowOf(kRegisters,
               kGatingGroups[group] + kGatedBlocks[static_cast<std::size_t>(kind)].offset);
}
constexpr auto GatingRowTable() {
  std::array<std::array<std::size_t, 6>, kGatedBlocks.size()> rows{};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (std::size_t g = 0; g < 6; ++g) {
      rows[k][g] = GatingRow(static_cast<PeripheralKind>(k), static_cast<GatingGroup>(g));
    }
  }
  return rows;
}
constexpr auto kGatingRows = GatingRowTable();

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
      events_(context.scheduler) {
  for (std::size_t k = 0; k < kGatedBlocks.size(); ++k) {
    present_[k] = kGatedBlocks[k].bits;
  }
  present_[static_cast<std::size_t>(PeripheralKind::Uart)] = 0xF8u;  // UART3-7 always exist
  for (unsigned i = 0; i < 3; ++i) {
    if (options.uart_present[i]) {
      present_[static_cast<std::size_t>(PeripheralKind::Uart)] |= 1u << i;
    }
  }
  system_clock_hz_ = kPioscHz;
  update_clocked();
  store_clock_config();
}

SysCtlModel::~SysCtlModel() = default;

void SysCtlModel::reset(ResetCause cause) {
  events_.cancel_all();
  pll_event_.reset();
  mosc_event_.reset();
  const std::uint32_t causes = value(kRescRow);
  reset_registers();
  set_value(kRescRow, causes | 1u << static_cast<unsigned>(cause));
  pll_locked_ = false;
  mosc_stable_ = false;
  pll_reference_.reset();
  update_clocked();
  update_irq();
  store_clock_config();
}

std::uint32_t SysCtlModel::gating(PeripheralKind kind, unsigned group) const {
  return value(kGatingRows[static_cast<std::size_t>(kind)][group]);
}

std::uint32_t SysCtlModel::rcc() const { return value(kRccRow); }
std::uint32_t SysCtlModel::rcc2() const { return value(kRcc2Row); }

bool SysCtlModel::present(PeripheralKind kind, unsigned instance) const {
  return instance < 32 && (present_[static_cast<std::size_t>(kind)] >> instance & 1u) != 0;
}

bool SysCtlModel::clocked(PeripheralKind kind, unsigned instance) const {
  return instance < 32 && (clocked_[static_cast<std::size_t>(kind)] >> instance & 1u) != 0;
}

// Sleep and deep-sleep gating (SCGC, DCGC) is not modelled: the core always runs, so the
// run-mode registers alone decide.
void SysCtlModel::update_clocked(PeripheralKind kind) {
  clocked_[static_cast<std::size_t>(kind)] = present_[static_cast<std::size_t>(kind)] &
                                             gating(kind, kRcgc) & gating(kind, kPr) &
                                             ~gating(kind, kSr);
}

void SysCtlModel::update_clocked() {
  for (std::size_t k = 0; k < kGatedBlocks.size(); ++k) {
    update_clocked(static_cast<PeripheralKind>(k));
  }
}

bool SysCtlModel::gpio_on_ahb(unsigned port) const {
  return port < 6 && (value(kGpioHbCtlRow) >> port & 1u) != 0;
}

std::uint32_t SysCtlModel::adc_clock_hz() const {
  const ClockConfig c = Decode(rcc(), rcc2());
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

void SysCtlModel::set_clock_gate_listener(GateListener listener) {
  gate_listener_ = std::move(listener);
}

std::uint32_t SysCtlModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  switch (offset) {
    case kDc2:
      return kDc2WithoutUarts | (present_[static_cast<std::size_t>(PeripheralKind::Uart)] & 0x7);
    case kMisc:
      return value(kRisRow) & value(kImcRow);
    case kPllStat:
      return pll_locked_ ? 1u : 0u;
    default:
      break;
  }
  if (offset >= kRcgc0 && offset <= kDcgc2) {
    return load_legacy(reg, offset);
  }
  if ((offset & 0xF00) == kPpGroup) {
    for (std::size_t k = 0; k < kGatedBlocks.size(); ++k) {
      if (offset == kPpGroup + kGatedBlocks[k].offset) {
        return present_[k];
      }
    }
  }
  return RegisterDevice::load(reg, offset, pop);
}

void SysCtlModel::store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
                        std::uint32_t previous) {
  if (offset >= kRcgc0 && offset <= kDcgc2) {
    store_legacy(reg, offset, value);
    return;
  }
  switch (offset) {
    case kImc:
      update_irq();
      return;
    case kMisc:
      set_value(kRisRow, this->value(kRisRow) & ~value);
      update_irq();
      return;
    case kRcc:
    case kRcc2:
      store_clock_config();
      return;
    default:
      break;
  }
  for (std::size_t k = 0; k < kGatedBlocks.size(); ++k) {
    if ((offset & 0xFF) == kGatedBlocks[k].offset && (offset & 0xF00) >= kSrGroup) {
      store_gating(static_cast<PeripheralKind>(k), offset & 0xF00, value, previous);
      return;
    }
  }
}

// A legacy word: the per-block bits of the blocks it mirrors, and what it stores of the others.
std::uint32_t SysCtlModel::load_legacy(const RegisterInfo& reg, std::uint32_t offset) const {
  const unsigned word = (offset & 0xF) / 4;
  const GatingGroup group = kLegacyGating[(offset - kRcgc0) / 0x10];
  std::uint32_t bits = value(row_of(reg)) & ~kLegacyMirrored[word];
  for (const LegacyField& field : kLegacyFields) {
    if (field.word == word) {
      bits |= (gating(field.kind, static_cast<unsigned>(group)) >> field.first_instance
                                                                       << field.first_bit) &
              FieldBits(field);
    }
  }
  return bits;
}

// A write to a legacy word sets and clears the per-block bits it mirrors, with the effects of a
// write to those registers (a clock turned on becomes ready after the delay).
void SysCtlModel::store_legacy(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value) {
  const unsigned word = (offset & 0xF) / 4;
  const GatingGroup group = kLegacyGating[(offset - kRcgc0) / 0x10];
  set_value(row_of(reg), value & ~kLegacyMirrored[word]);
  for (const LegacyField& field : kLegacyFields) {
    if (field.word != word) {
      continue;
    }
    const std::size_t row = kGatingRows[static_cast<std::size_t>(field.kind)][group];
    const std::uint32_t mask = ((1u << field.count) - 1u) << field.first_instance;
    const std::uint32_t before = this->value(row);
    const std::uint32_t after = (before & ~mask) | (((value & FieldBits(field)) >> field.first_bit)
                                                    << field.first_instance);
    if (after != before) {
      set_value(row, after);
      store_gating(field.kind, kGatingGroups[group], after, before);
    }
  }
}

void SysCtlModel::store_gating(PeripheralKind kind, std::uint32_t group, std::uint32_t value,
                               std::uint32_t previous) {
  const std::size_t ready_row = kGatingRows[static_cast<std::size_t>(kind)][kPr];
  switch (group) {
    case kSrGroup: {
      const std::uint32_t entering = value & ~previous;
      const std::uint32_t leaving = previous & ~value;
      set_value(ready_row, this->value(ready_row) & ~value);
      update_clocked(kind);  // before the listeners, which may ask
      for (unsigned i = 0; i < 8; ++i) {
        if ((entering >> i & 1u) != 0 && reset_listener_) {
          reset_listener_(kind, i);
        }
      }
      become_ready(kind, leaving & gating(kind, kRcgc));
      return;
    }
    case kRcgcGroup: {
      const std::uint32_t starting = value & ~previous;
      set_value(ready_row, this->value(ready_row) & value);  // a gated clock is not ready at once
      update_clocked(kind);
      become_ready(kind, starting);
      const std::uint32_t changed = value ^ previous;
      for (unsigned i = 0; i < 8 && gate_listener_; ++i) {
        if ((changed >> i & 1u) != 0) {
          gate_listener_(kind, i, (value >> i & 1u) != 0);
        }
      }
      return;
    }
    default:
      return;
  }
}

// Blocks whose clock was just turned on (or that left reset) answer after a short delay.
void SysCtlModel::become_ready(PeripheralKind kind, std::uint32_t bits) {
  const std::size_t k = static_cast<std::size_t>(kind);
  bits &= present_[k];
  if (bits == 0) {
    return;
  }
  events_.at(context_.scheduler.now() + kReadyDelayCycles, [this, kind, k, bits] {
    const std::size_t ready_row = kGatingRows[k][kPr];
    set_value(ready_row,
              value(ready_row) | (bits & gating(kind, kRcgc) & ~gating(kind, kSr) & present_[k]));
    update_clocked(kind);
  });
}

void SysCtlModel::store_clock_config() {
  const ClockConfig c = Decode(rcc(), rcc2());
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

  if (c.oscsrc == kMosc && (rcc() & kRccMoscDis) != 0 && (c.bypass || c.pll_powered) &&
      !noted_moscdis_) {
    noted_moscdis_ = true;
    warning(
        "the main oscillator is selected while MOSCDIS is set; it runs as on the boards "
        "(clear MOSCDIS first to be safe)");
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

// The main oscillator runs while MOSCDIS is clear, and also while it is the selected source of
// the system clock or of a powered PLL although MOSCDIS is set: LaunchPad start-up code that
// never clears MOSCDIS locks the PLL on the crystal on real boards.
bool SysCtlModel::mosc_running() const {
  const ClockConfig c = Decode(rcc(), rcc2());
  return (rcc() & kRccMoscDis) == 0 || (c.oscsrc == kMosc && (c.bypass || c.pll_powered));
}

void SysCtlModel::update_mosc() {
  if (!mosc_running()) {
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
    set_value(kRisRow, value(kRisRow) | kRisMoscPup);
    update_irq();
    update_pll();
  });
}

void SysCtlModel::update_pll() {
  const ClockConfig c = Decode(rcc(), rcc2());
  std::optional<std::uint64_t> reference;
  if (c.oscsrc == kMosc && mosc_running() && XtalHz(c.xtal) >= 5'000'000) {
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
    set_value(kRisRow, value(kRisRow) | kRisPllL);
    update_irq();
  });
}

void SysCtlModel::update_irq() {
  irq_line_.drive(context_.interrupts, kIrq, (value(kRisRow) & value(kImcRow) & kRisModelled) != 0);
}

}  // namespace quorvel::sim
