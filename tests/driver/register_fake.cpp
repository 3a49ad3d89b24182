// Recording register fake: the register file, its behaviour model, and the C seam of the host
// build of the driver layer. Reset values follow the register facts; every access that the
// real part would not accept fails the running test with the address and register name.
#include "register_fake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <stdexcept>

#include "host_port.h"

namespace quorvel::driver_test {
namespace {

// The C functions at the end take no context argument, so this pointer is how they find the fake.
// The constructor sets it and the destructor clears it, which limits a process to one live fake at
// a time.
RegisterFake* g_active = nullptr;

// A driver loop that never ends would otherwise hang the test; past this many reads the fake
// gives up with an exception, which GoogleTest reports as a failure of the running test.
constexpr uint64_t kReadBudget = 2'000'000;

constexpr uint32_t kRccPwrdn = 0x00002000;
// The same bit position as in RCC, but the two registers are not interchangeable: PllPowered
// decides which of them counts.
constexpr uint32_t kRcc2Pwrdn2 = 0x00002000;
constexpr uint32_t kRcc2Usercc2 = 0x80000000;
constexpr uint32_t kPllLockBit = 0x00000001;
// This bit has the same position in RIS, IMC and MISC, so one constant serves the raw status, its
// mask and the clear.
constexpr uint32_t kPllLrisBit = 0x00000040;

// Aborts instead of recording a test failure, because there is no object to return a reference to
// and the driver could not go on.
RegisterFake& Active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "driver register access without an active RegisterFake\n");
    std::abort();
  }
  return *g_active;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// GoogleTest uses this operator to print accesses, so a failed log comparison shows readable
// lines. The read label is padded to line up with the write label.
std::ostream& operator<<(std::ostream& out, const Access& access) {
  return out << (access.op == Op::kRead ? "read  " : "write ") << Hex(access.address) << " = "
             << Hex(access.value);
}

// Builds the whole register map at reset values, so each test, or each loop pass that declares a
// fake, starts from a fresh device. A second fake is refused before anything is built.
RegisterFake::RegisterFake() {
  if (g_active != nullptr) {
    std::fprintf(stderr, "only one RegisterFake may be active\n");
    std::abort();
  }
  AddSysctl();
  // Listed rather than computed, because port E starts at 0x40024000 and does not continue the
  // 0x1000 spacing of A to D.
  const std::pair<char, uint32_t> ports[] = {{'A', 0x40004000}, {'B', 0x40005000},
                                             {'C', 0x40006000}, {'D', 0x40007000},
                                             {'E', 0x40024000}, {'F', 0x40025000}};
  for (const auto& [port, base] : ports) {
    AddGpio(port, base);
  }
  for (unsigned i = 0; i < 3; ++i) {
    AddUart(i, 0x4000C000 + 0x1000 * i);
  }
  AddAdc(0, 0x40038000);
  AddAdc(1, 0x40039000);
  AddCore();
  // Published last, so the C functions cannot reach a half-built register map.
  g_active = this;
}

RegisterFake::~RegisterFake() { g_active = nullptr; }

// Enters one register, or replaces an earlier one at the same address. The reset value becomes its
// stored value. What block and index mean depends on the role: usually the module's base and the
// sequencer or NVIC bank, but for a PR register block is the address of its RCGC register.
void RegisterFake::Add(uint32_t address, std::string name, Kind access, uint32_t reset, Role role,
                       uint32_t block, unsigned index) {
  registers_[address] = Register{std::move(name), access, role, reset, block, index};
}

void RegisterFake::AddSysctl() {
  const uint32_t b = addr::kSysctl;
  Add(b + 0x000, "DID0", Kind::kRo, 0x18050102);
  Add(b + 0x050, "RIS", Kind::kRo, 0, Role::kPllStatus);
  Add(b + 0x054, "IMC", Kind::kRw, 0);
  Add(b + 0x058, "MISC", Kind::kW1c, 0, Role::kMisc);
  Add(b + 0x060, "RCC", Kind::kRw, 0x078E3AD1, Role::kRcc);
  Add(b + 0x070, "RCC2", Kind::kRw, 0x07C06810, Role::kRcc);
  Add(b + 0x168, "PLLSTAT", Kind::kRo, 0, Role::kPllStatus);
  const std::pair<const char*, uint32_t> groups[] = {{"GPIO", 0x08}, {"UART", 0x18}, {"ADC", 0x38}};
  // One bit per module the device reports, in the order of the groups. ReadyBits combines these
  // with the clock enables, so an absent module never becomes ready.
  const uint32_t present[] = {0x3F, 0xFF, 0x03};
  // Lays out three related registers per group, for GPIO at offsets 0x308, 0x608 and 0xA08.
  // ReadyBits finds PP by subtracting 0x300 from the RCGC address, so these distances have to stay
  // as they are.
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, offset] = groups[i];
    Add(b + 0x300 + offset, std::string("PP") + name, Kind::kRo, present[i]);
    Add(b + 0x600 + offset, std::string("RCGC") + name, Kind::kRw, 0, Role::kRcgc);
    Add(b + 0xA00 + offset, std::string("PR") + name, Kind::kRo, 0, Role::kPr, b + 0x600 + offset);
  }
}

void RegisterFake::AddGpio(char port, uint32_t base) {
  const std::string p = std::string("GPIO") + port + " ";
  const bool c = port == 'C';  // JTAG pins PC0-3 come up in their alternate function
  // Address bits 2 to 9 are the pin mask, which gives 256 data addresses per port. They all work
  // on the one value stored at offset 0x3FC; the other entries exist so that the lookup succeeds.
  for (uint32_t mask = 0; mask < 256; ++mask) {
    Add(base + (mask << 2), p + "DATA", Kind::kRw, 0, Role::kGpioData, base);
  }
  Add(base + 0x400, p + "DIR", Kind::kRw, 0);
  Add(base + 0x404, p + "IS", Kind::kRw, 0);
  Add(base + 0x408, p + "IBE", Kind::kRw, 0);
  Add(base + 0x40C, p + "IEV", Kind::kRw, 0);
  Add(base + 0x410, p + "IM", Kind::kRw, 0);
  Add(base + 0x414, p + "RIS", Kind::kRo, 0);
  Add(base + 0x418, p + "MIS", Kind::kRo, 0);
  Add(base + 0x41C, p + "ICR", Kind::kWo, 0);
  Add(base + 0x420, p + "AFSEL", Kind::kRw, c ? 0x0F : 0);
  Add(base + 0x500, p + "DR2R", Kind::kRw, 0xFF);
  Add(base + 0x504, p + "DR4R", Kind::kRw, 0);
  Add(base + 0x508, p + "DR8R", Kind::kRw, 0);
  Add(base + 0x50C, p + "ODR", Kind::kRw, 0);
  Add(base + 0x510, p + "PUR", Kind::kRw, c ? 0x0F : 0);
  Add(base + 0x514, p + "PDR", Kind::kRw, 0);
  Add(base + 0x518, p + "SLR", Kind::kRw, 0);
  Add(base + 0x51C, p + "DEN", Kind::kRw, c ? 0x0F : 0);
  Add(base + 0x520, p + "LOCK", Kind::kRw, 1);
  Add(base + 0x524, p + "CR", Kind::kRo, 0xFF);
  Add(base + 0x528, p + "AMSEL", Kind::kRw, 0);
  // One nibble per pin, so 0x1111 selects function 1 on PC0 to PC3, matching their AFSEL and DEN
  // bits.
  Add(base + 0x52C, p + "PCTL", Kind::kRw, c ? 0x1111 : 0);
  Add(base + 0x530, p + "ADCCTL", Kind::kRw, 0);
  Add(base + 0x534, p + "DMACTL", Kind::kRw, 0);
}

void RegisterFake::AddUart(unsigned index, uint32_t base) {
  const std::string p = "UART" + std::to_string(index) + " ";
  Add(base + 0x000, p + "DR", Kind::kRw, 0, Role::kUartDr, base);
  Add(base + 0x004, p + "RSR/ECR", Kind::kRw, 0, Role::kUartEcr, base);
  // Driver reads compute FR from the UART state, so this stored value is seen through Peek alone.
  // It equals what an idle UART with empty FIFOs reports: 0x80 and 0x10.
  Add(base + 0x018, p + "FR", Kind::kRo, 0x90, Role::kUartFr, base);
  Add(base + 0x020, p + "ILPR", Kind::kRw, 0);
  Add(base + 0x024, p + "IBRD", Kind::kRw, 0);
  Add(base + 0x028, p + "FBRD", Kind::kRw, 0);
  // Has a role of its own because writing it latches the baud divisors, see WriteRole.
  Add(base + 0x02C, p + "LCRH", Kind::kRw, 0, Role::kUartLcrh, base);
  Add(base + 0x030, p + "CTL", Kind::kRw, 0x300);
  Add(base + 0x034, p + "IFLS", Kind::kRw, 0x12);
  Add(base + 0x038, p + "IM", Kind::kRw, 0);
  Add(base + 0x03C, p + "RIS", Kind::kRo, 0);
  Add(base + 0x040, p + "MIS", Kind::kRo, 0);
  Add(base + 0x044, p + "ICR", Kind::kWo, 0);
  Add(base + 0xFC8, p + "CC", Kind::kRw, 0);
}

void RegisterFake::AddAdc(unsigned index, uint32_t base) {
  const std::string p = "ADC" + std::to_string(index) + " ";
  Add(base + 0x000, p + "ACTSS", Kind::kRw, 0);
  Add(base + 0x004, p + "RIS", Kind::kRo, 0, Role::kAdcRis, base);
  Add(base + 0x008, p + "IM", Kind::kRw, 0);
  Add(base + 0x00C, p + "ISC", Kind::kW1c, 0, Role::kAdcIsc, base);
  Add(base + 0x010, p + "OSTAT", Kind::kW1c, 0);
  Add(base + 0x014, p + "EMUX", Kind::kRw, 0);
  Add(base + 0x018, p + "USTAT", Kind::kW1c, 0);
  Add(base + 0x01C, p + "TSSEL", Kind::kRw, 0);
  Add(base + 0x020, p + "SSPRI", Kind::kRw, 0x3210);
  Add(base + 0x024, p + "SPC", Kind::kRw, 0);
  Add(base + 0x028, p + "PSSI", Kind::kWo, 0);
  Add(base + 0x030, p + "SAC", Kind::kRw, 0);
  Add(base + 0x034, p + "DCISC", Kind::kW1c, 0);
  Add(base + 0x038, p + "CTL", Kind::kRw, 0);
  // Sequencers repeat the same block of registers. The index n goes along with the FIFO and its
  // status, since the depth depends on it.
  for (unsigned n = 0; n < 4; ++n) {
    // "ADC0_SSMUX2": the module prefix, the register, the sequencer.
    const auto name = [&p, n](const char* reg) {
      std::string text = p;
      text += reg;
      text += std::to_string(n);
      return text;
    };
    Add(base + addr::kAdcSsmux(n), name("SSMUX"), Kind::kRw, 0);
    Add(base + addr::kAdcSsctl(n), name("SSCTL"), Kind::kRw, 0);
    Add(base + addr::kAdcSsfifo(n), name("SSFIFO"), Kind::kRo, 0, Role::kAdcFifo, base, n);
    Add(base + addr::kAdcSsfstat(n), name("SSFSTAT"), Kind::kRo, 0x100, Role::kAdcFstat, base, n);
    Add(base + 0x050 + 0x20 * n, name("SSOP"), Kind::kRw, 0);
    Add(base + 0x054 + 0x20 * n, name("SSDC"), Kind::kRw, 0);
  }
  Add(base + 0xFC0, p + "PP", Kind::kRo, 0x00B020C7);
  Add(base + 0xFC4, p + "PC", Kind::kRw, 0x7);
  Add(base + 0xFC8, p + "CC", Kind::kRw, 0);
}

void RegisterFake::AddCore() {
  Add(0xE000E010, "STCTRL", Kind::kRw, 0x4);
  Add(0xE000E014, "STRELOAD", Kind::kRw, 0);
  Add(0xE000E018, "STCURRENT", Kind::kRw, 0);
  for (unsigned n = 0; n < 5; ++n) {
    // EN and DIS of a bank are two views of one enable word in nvic_enabled_: writing ones to EN
    // sets bits, writing ones to DIS clears them, and reading either returns the word.
    Add(addr::kNvicEn0 + 4 * n, "EN" + std::to_string(n), Kind::kRw, 0, Role::kNvicEnable, 0, n);
    // Writing back what ICERn reads disables every enabled interrupt: treat it as W1C.
    Add(addr::kNvicDis0 + 4 * n, "DIS" + std::to_string(n), Kind::kW1c, 0, Role::kNvicDisable, 0,
        n);
  }
  Add(0xE000ED24, "SHCSR", Kind::kRw, 0);
}

// Sets state for a test without logging and without side effects. Poking RCC does not run the PLL
// model, and poking RCGC starts no ready delay; only driver writes do. Registers that share state
// are redirected to the place where ReadRole looks.
void RegisterFake::Poke(uint32_t address, uint32_t value) {
  auto it = registers_.find(address);
  if (it == registers_.end()) {
    ADD_FAILURE() << "Poke of unmodelled address " << Hex(address);
    return;
  }
  Register& reg = it->second;
  switch (reg.role) {
    case Role::kGpioData:
      // Replaces the whole port value whichever alias is given; the mask in the address is not
      // applied.
      registers_[reg.block + 0x3FC].value = value;
      break;
    case Role::kNvicEnable:
    case Role::kNvicDisable:
      // Replaces the enable word even when addressed through DIS, unlike a driver write, which
      // would clear bits.
      nvic_enabled_[reg.index] = value;
      break;
    case Role::kAdcRis:
      adc_ris_[reg.block] = value;
      break;
    default:
      reg.value = value;
      break;
  }
}

// Looks at state without logging, using up a poll or taking a word from a FIFO. Values that are
// computed only on a driver read, such as PR, FR or ISC, show their stored value here, so tests
// check ADC status through RIS.
uint32_t RegisterFake::Peek(uint32_t address) const {
  auto it = registers_.find(address);
  if (it == registers_.end()) {
    ADD_FAILURE() << "Peek of unmodelled address " << Hex(address);
    return 0;
  }
  const Register& reg = it->second;
  switch (reg.role) {
    case Role::kGpioData:
      return registers_.at(reg.block + 0x3FC).value;
    case Role::kNvicEnable:
    case Role::kNvicDisable:
      return nvic_enabled_[reg.index];
    case Role::kAdcRis: {
      // An entry appears once a module's status is first used, so a missing one means no status is
      // pending. This method is const and cannot create it.
      auto ris = adc_ris_.find(reg.block);
      return ris == adc_ris_.end() ? 0 : ris->second;
    }
    default:
      return reg.value;
  }
}

std::vector<Access> RegisterFake::Writes() const {
  std::vector<Access> writes;
  for (const Access& a : log_) {
    if (a.op == Op::kWrite) {
      writes.push_back(a);
    }
  }
  return writes;
}

// Keeps reads and writes in the order they happened, so an empty result means the address was not
// touched at all.
std::vector<Access> RegisterFake::AccessesTo(uint32_t address) const {
  std::vector<Access> out;
  for (const Access& a : log_) {
    if (a.address == address) {
      out.push_back(a);
    }
  }
  return out;
}

size_t RegisterFake::ReadCount(uint32_t address) const {
  size_t count = 0;
  for (const Access& a : log_) {
    count += (a.op == Op::kRead && a.address == address) ? 1 : 0;
  }
  return count;
}

// A count of 3 makes the third status read report the lock; no value means it never locks. The
// count is picked up when the PLL goes from off to on, so call this before the driver powers it.
// The report choice takes effect at once.
void RegisterFake::SetPllLock(std::optional<unsigned> polls, LockReport report) {
  pll_lock_polls_ = polls;
  lock_report_ = report;
}

void RegisterFake::QueueAdcFifo(uint32_t base, unsigned sequencer,
                                const std::vector<uint32_t>& words) {
  // Appends to what is already queued and does not stop at the hardware depth, so a test can queue
  // more words than one drain may take.
  auto& fifo = Fifo(base, sequencer);
  fifo.insert(fifo.end(), words.begin(), words.end());
}

size_t RegisterFake::AdcFifoLeft(uint32_t base, unsigned sequencer) {
  return Fifo(base, sequencer).size();
}

// Adds to the pending bits, whereas Poke on RIS replaces them.
void RegisterFake::RaiseAdcStatus(uint32_t base, uint32_t bits) { adc_ris_[base] |= bits; }

// Returns the previous state so that a caller can restore it, which keeps nested critical sections
// from unmasking too early.
bool RegisterFake::SetMask(bool masked) {
  const bool was = masked_;
  masked_ = masked;
  return was;
}

// A set power-down bit means off. When USERCC2 is set, RCC2's bit decides and RCC's is ignored. At
// reset USERCC2 is clear and RCC 0x078E3AD1 has bit 13 set, so the PLL starts off.
bool RegisterFake::PllPowered() const {
  const uint32_t rcc = registers_.at(addr::kRcc).value;
  const uint32_t rcc2 = registers_.at(addr::kRcc2).value;
  return (rcc2 & kRcc2Usercc2) != 0 ? (rcc2 & kRcc2Pwrdn2) == 0 : (rcc & kRccPwrdn) == 0;
}

// Acts on changes of power, not on every RCC write. Going from off to on restarts the lock
// countdown; a write that leaves the PLL on keeps the lock or the countdown in progress. Powering
// off drops the lock at once but leaves the latched raw status, which only a write to MISC clears.
void RegisterFake::UpdatePll() {
  const bool powered = PllPowered();
  if (powered && !pll_was_powered_) {
    pll_locked_ = false;
    pll_countdown_ = pll_lock_polls_;
  } else if (!powered) {
    pll_locked_ = false;
    pll_countdown_.reset();
  }
  pll_was_powered_ = powered;
}

// Each driver read of a PR register counts as one poll for every enabled module. With a delay of 2
// the first read leaves the countdown at 1 and reports not ready, and the second reports ready.
// Delays 0 and 1 are both ready on the first read.
uint32_t RegisterFake::ReadyBits(uint32_t rcgc_address) {
  const uint32_t enabled = registers_.at(rcgc_address).value;
  const uint32_t present = registers_.at(rcgc_address - 0x300).value;
  uint32_t ready = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((enabled & present & (1u << bit)) == 0) {
      continue;
    }
    // A bit with no countdown yet gets a new entry of 0, so a clock switched on by Poke is ready
    // at the first read.
    unsigned& countdown = ready_countdown_[{rcgc_address, bit}];
    if (countdown > 0) {
      --countdown;
    }
    ready |= countdown == 0 ? (1u << bit) : 0;
  }
  return ready;
}

// Computes what the driver sees and applies the side effects of reading: polls count down and
// FIFOs lose a word. Called from Read after the access check, so write-only registers do not get
// here.
uint32_t RegisterFake::ReadRole(uint32_t address, Register& reg) {
  switch (reg.role) {
    case Role::kPllStatus: {
      // RIS and PLLSTAT share one countdown, so a read of either counts as a poll. Without a
      // countdown value this block is skipped and the PLL stays unlocked.
      if (pll_was_powered_ && !pll_locked_ && pll_countdown_) {
        if (*pll_countdown_ > 0) {
          --*pll_countdown_;
        }
        if (*pll_countdown_ == 0) {
          pll_locked_ = true;
          pll_ris_ = true;
        }
      }
      if (address == addr::kPllstat) {
        // The report setting can hide the lock from one of the two registers, so a test can find
        // out which one the driver relies on.
        return pll_locked_ && lock_report_ != LockReport::kRisOnly ? kPllLockBit : 0;
      }
      return pll_ris_ && lock_report_ != LockReport::kPllstatOnly ? kPllLrisBit : 0;
    }
    case Role::kMisc:
      // The masked status: the latched lock bit shows only if IMC lets it through.
      return pll_ris_ ? (registers_.at(addr::kSysctl + 0x054).value & kPllLrisBit) : 0;
    case Role::kPr:
      return ReadyBits(reg.block);
    case Role::kGpioData:
      // The address supplies the pin mask. Offset 0x200 gives mask 0x80, so port data 0xA5 reads
      // as 0x80.
      return registers_.at(reg.block + 0x3FC).value & ((address - reg.block) >> 2);
    case Role::kUartDr: {
      UartState& uart = Uart(reg.block);
      if (uart.rx.empty()) {
        ADD_FAILURE() << "read of " << reg.name << " with the receive FIFO empty";
        return 0;
      }
      const uint32_t word = uart.rx.front();
      uart.rx.pop_front();
      return word;
    }
    case Role::kUartFr: {
      UartState& uart = Uart(reg.block);
      uint32_t flags = 0;
      // The three poll counters run down independently, one step per FR read, so a test can hold
      // each condition for a set number of polls.
      if (uart.busy_polls > 0) {
        --uart.busy_polls;
        flags |= 0x08;  // BUSY
      }
      if (uart.tx_full_polls > 0) {
        --uart.tx_full_polls;
        flags |= 0x20;  // TXFF
      }
      // Reports the receive FIFO as empty for some polls even when words are queued, as if they
      // had not arrived yet.
      if (uart.rx_empty_polls > 0) {
        --uart.rx_empty_polls;
        flags |= 0x10;  // RXFE
      }
      flags |= uart.rx.empty() ? 0x10u : 0u;      // RXFE
      // Transmit-empty is reported only when neither BUSY nor TXFF is set, so one read cannot
      // return contradictory flags.
      flags |= (flags & 0x28) == 0 ? 0x80u : 0u;  // TXFE
      return flags;
    }
    case Role::kAdcRis: {
      return adc_ris_[reg.block];
    }
    case Role::kAdcIsc:
      // ISC shows raw status masked by IM at offset 0x008. A masked sequencer reads 0 here while
      // RIS still shows it.
      return adc_ris_[reg.block] & registers_.at(reg.block + 0x008).value;
    case Role::kAdcFifo: {
      auto& fifo = Fifo(reg.block, reg.index);
      // An empty FIFO has no word to return, so the driver must check EMPTY before each read. The
      // test fails but carries on with 0.
      if (fifo.empty()) {
        ADD_FAILURE() << "read of " << reg.name << " while it is empty (underflow)";
        return 0;
      }
      const uint32_t word = fifo.front();
      fifo.pop_front();
      return word;
    }
    case Role::kAdcFstat: {
      // Depths are 8, 4, 4 and 1. FULL stays set while at least that many words are queued, so 11
      // words on sequencer 0 read as full until four have been taken.
      const size_t depth = reg.index == 0 ? 8 : (reg.index == 3 ? 1 : 4);
      const auto& fifo = Fifo(reg.block, reg.index);
      return (fifo.empty() ? 0x100u : 0u) | (fifo.size() >= depth ? 0x1000u : 0u);
    }
    case Role::kNvicEnable:
    case Role::kNvicDisable:
      return nvic_enabled_[reg.index];
    default:
      return reg.value;
  }
}

// Applies a driver write to the modelled state. Write has already turned away read-only registers
// and logs the access afterwards.
void RegisterFake::WriteRole(uint32_t address, Register& reg, uint32_t value) {
  switch (reg.role) {
    case Role::kRcc:
      // Stored before the PLL update, because PllPowered reads RCC and RCC2 back from the register
      // map.
      reg.value = value;
      UpdatePll();
      return;
    case Role::kMisc:
      // Clears the latched interrupt status only. The PLL stays locked, so PLLSTAT still shows it,
      // and the status does not return until the PLL has been powered off and on again.
      if ((value & kPllLrisBit) != 0) {
        pll_ris_ = false;
      }
      return;
    case Role::kRcgc: {
      // Only bits going from 0 to 1 start a ready delay. Writing 0x21 over 0x01 delays bit 5 and
      // leaves bit 0 ready. This has to be worked out before the old value is overwritten.
      const uint32_t newly = value & ~reg.value;
      for (unsigned bit = 0; bit < 32; ++bit) {
        if ((newly & (1u << bit)) != 0) {
          ready_countdown_[{address, bit}] = ready_delay_;
        }
      }
      reg.value = value;
      return;
    }
    case Role::kGpioData: {
      const uint32_t mask = (address - reg.block) >> 2;
      uint32_t& data = registers_.at(reg.block + 0x3FC).value;
      // Pins outside the mask keep their level, so one write changes the selected pins with no
      // read by the driver.
      data = (data & ~mask) | (value & mask);
      return;
    }
    case Role::kUartDr:
      Uart(reg.block).tx.push_back(value);
      return;
    case Role::kUartEcr:
      reg.value = 0;  // any write clears the receive errors
      return;
    case Role::kUartLcrh: {
      reg.value = value;
      // Takes IBRD and FBRD as they are at this moment. Divisors written after LCRH do not count
      // until LCRH is written again, so tests can detect a wrong order in the driver.
      Uart(reg.block).latched = {registers_.at(reg.block + 0x024).value,
                                 registers_.at(reg.block + 0x028).value};
      return;
    }
    case Role::kAdcIsc:
      adc_ris_[reg.block] &= ~value;
      return;
    case Role::kNvicEnable:
      nvic_enabled_[reg.index] |= value;
      return;
    case Role::kNvicDisable:
      nvic_enabled_[reg.index] &= ~value;
      return;
    default:
      // Registers without a role: write-1-to-clear ones lose the written bits, plain ones take the
      // value, and write-only ones store nothing, so their writes are visible in the log alone.
      if (reg.access == Kind::kW1c) {
        reg.value &= ~value;
      } else if (reg.access != Kind::kWo) {
        reg.value = value;
      }
      return;
  }
}

// Entry point for driver reads. The budget counts all reads over the fake's life, and exceeding it
// throws, since a recorded failure would not get the driver out of its loop.
uint32_t RegisterFake::Read(uint32_t address) {
  if (++reads_ > kReadBudget) {
    throw std::runtime_error("register fake: read budget exhausted (endless poll?) at " +
                             Hex(address));
  }
  auto it = registers_.find(address);
  if (it == registers_.end()) {
    ADD_FAILURE() << "read of unmodelled address " << Hex(address);
    // The namespace is needed because a bare Read would name this member function. The failed
    // access is logged too, so log comparisons still see it.
    log_.push_back(driver_test::Read(address, 0));
    return 0;
  }
  Register& reg = it->second;
  uint32_t value = 0;
  if (reg.access == Kind::kWo) {
    ADD_FAILURE() << "read of write-only register " << reg.name << " at " << Hex(address);
  } else {
    value = ReadRole(address, reg);
  }
  log_.push_back(driver_test::Read(address, value));
  return value;
}

// Entry point for driver writes. A refused write changes no state but is logged like the others,
// so the log shows everything the driver attempted.
void RegisterFake::Write(uint32_t address, uint32_t value) {
  auto it = registers_.find(address);
  if (it == registers_.end()) {
    ADD_FAILURE() << "write of " << Hex(value) << " to unmodelled address " << Hex(address);
    log_.push_back(driver_test::Write(address, value));
    return;
  }
  Register& reg = it->second;
  if (reg.access == Kind::kRo) {
    ADD_FAILURE() << "write of " << Hex(value) << " to read-only register " << reg.name;
  } else {
    // The pattern is recognised by the last logged access being a read of the same address; any
    // access in between hides it. Such a write would clear every pending bit that was read. The
    // write still takes effect after the failure is recorded.
    if (reg.access == Kind::kW1c && !log_.empty() && log_.back().op == Op::kRead &&
        log_.back().address == address) {
      ADD_FAILURE() << "read-modify-write of write-1-to-clear register " << reg.name;
    }
    WriteRole(address, reg, value);
  }
  log_.push_back(driver_test::Write(address, value));
}

}  // namespace quorvel::driver_test

using quorvel::driver_test::Active;

extern "C" {

// These C functions are where driver code meets the fake. Each forwards to the active one and
// aborts if there is none, so a test has to declare its fake before it calls the driver.
uint32_t HostMmioRead32(uint32_t ui32Address) { return Active().Read(ui32Address); }

void HostMmioWrite32(uint32_t ui32Address, uint32_t ui32Value) {
  Active().Write(ui32Address, ui32Value);
}

void HostCpuDelay(uint32_t ui32Count) { Active().Delay(ui32Count); }

// Passes back the earlier mask state, which a driver needs to leave a critical section as it found
// it.
bool HostCpuSetInterruptMask(bool bMasked) { return Active().SetMask(bMasked); }

}  // extern "C"
