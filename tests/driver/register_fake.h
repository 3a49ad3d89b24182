// Recording register fake behind the host build of the driver layer (the seam of host_port.h):
// an ordered log of (read|write, address, value) over a register file of the blocks the driver
// uses, with a small behaviour model (PRx after RCGCx, PLL lock, UART flags, ADC FIFOs, W1C/W1S).
// Unmodelled addresses, writes to read-only or reads of write-only registers, and read-modify-
// writes of write-1-to-clear registers fail the running test. One fake is active at a time.
#ifndef QUORVEL_TESTS_DRIVER_REGISTER_FAKE_H
#define QUORVEL_TESTS_DRIVER_REGISTER_FAKE_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::driver_test {

enum class Op { kRead, kWrite };

struct Access {
  Op op;
  uint32_t address;
  uint32_t value;
  bool operator==(const Access&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Access& access);

constexpr Access Read(uint32_t address, uint32_t value) { return {Op::kRead, address, value}; }
constexpr Access Write(uint32_t address, uint32_t value) { return {Op::kWrite, address, value}; }

// Which status registers report the PLL lock.
enum class LockReport { kBoth, kPllstatOnly, kRisOnly };

class RegisterFake {
 public:
  RegisterFake();
  ~RegisterFake();
  RegisterFake(const RegisterFake&) = delete;
  RegisterFake& operator=(const RegisterFake&) = delete;

  // Register contents, without a log entry and without side effects.
  void Poke(uint32_t address, uint32_t value);
  uint32_t Peek(uint32_t address) const;

  const std::vector<Access>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  std::vector<Access> Writes() const;
  std::vector<Access> AccessesTo(uint32_t address) const;
  size_t ReadCount(uint32_t address) const;

  // PRx reports a newly clocked peripheral ready on the `polls`-th read after the enable.
  void SetReadyDelay(unsigned polls) { ready_delay_ = polls; }
  // Once powered, the PLL locks on the `polls`-th poll of PLLSTAT/RIS; nullopt: never.
  void SetPllLock(std::optional<unsigned> polls, LockReport report = LockReport::kBoth);
  // UART flags: BUSY stays set for the next `polls` reads of FR, TXFF likewise.
  void SetUartBusyPolls(uint32_t base, unsigned polls) { Uart(base).busy_polls = polls; }
  void SetUartTxFullPolls(uint32_t base, unsigned polls) { Uart(base).tx_full_polls = polls; }
  void QueueUartRx(uint32_t base, uint32_t word) { Uart(base).rx.push_back(word); }
  // RXFE stays set for the next `polls` reads of FR even when words are queued.
  void SetUartRxEmptyPolls(uint32_t base, unsigned polls) { Uart(base).rx_empty_polls = polls; }
  std::vector<uint32_t> UartTx(uint32_t base) { return Uart(base).tx; }
  // IBRD/FBRD as latched by the last LCRH write.
  std::pair<uint32_t, uint32_t> UartLatchedDivisor(uint32_t base) { return Uart(base).latched; }
  // ADC result FIFO of a sequencer: words that SSFIFOn hands out, oldest first.
  void QueueAdcFifo(uint32_t base, unsigned sequencer, const std::vector<uint32_t>& words);
  size_t AdcFifoLeft(uint32_t base, unsigned sequencer);
  // Sets the raw interrupt status of ADC sequencers (RIS), e.g. a completed batch.
  void RaiseAdcStatus(uint32_t base, uint32_t bits);

  // The processor seam.
  const std::vector<uint32_t>& Delays() const { return delays_; }
  bool InterruptsMasked() const { return masked_; }
  void SetInterruptsMasked(bool masked) { masked_ = masked; }

  // Entry points of the seam.
  uint32_t Read(uint32_t address);
  void Write(uint32_t address, uint32_t value);
  void Delay(uint32_t count) { delays_.push_back(count); }
  bool SetMask(bool masked);

 private:
  enum class Kind { kRw, kRo, kWo, kW1c };
  enum class Role {
    kPlain,
    kRcc,
    kPllStatus,  // PLLSTAT or RIS
    kMisc,
    kRcgc,
    kPr,
    kGpioData,
    kUartDr,
    kUartFr,
    kUartEcr,
    kUartLcrh,
    kAdcIsc,
    kAdcRis,
    kAdcFifo,
    kAdcFstat,
    kNvicEnable,
    kNvicDisable,
  };
  struct Register {
    std::string name;
    Kind access;
    Role role;
    uint32_t value;
    uint32_t block;  // block base (or the partner register for PR/NVIC)
    unsigned index;  // sequencer, NVIC bank
  };
  struct UartState {
    unsigned busy_polls = 0;
    unsigned tx_full_polls = 0;
    unsigned rx_empty_polls = 0;
    std::deque<uint32_t> rx;
    std::vector<uint32_t> tx;
    std::pair<uint32_t, uint32_t> latched{0, 0};
  };

  void Add(uint32_t address, std::string name, Kind access, uint32_t reset,
           Role role = Role::kPlain, uint32_t block = 0, unsigned index = 0);
  void AddSysctl();
  void AddGpio(char port, uint32_t base);
  void AddUart(unsigned index, uint32_t base);
  void AddAdc(unsigned index, uint32_t base);
  void AddCore();
  UartState& Uart(uint32_t base) { return uarts_[base]; }
  std::deque<uint32_t>& Fifo(uint32_t base, unsigned sequencer) {
    return fifos_[{base, sequencer}];
  }
  uint32_t ReadRole(uint32_t address, Register& reg);
  void WriteRole(uint32_t address, Register& reg, uint32_t value);
  void UpdatePll();
  bool PllPowered() const;
  uint32_t ReadyBits(uint32_t rcgc_address);

  std::map<uint32_t, Register> registers_;
  std::vector<Access> log_;
  uint64_t reads_ = 0;

  unsigned ready_delay_ = 3;
  std::map<std::pair<uint32_t, unsigned>, unsigned> ready_countdown_;  // (RCGC address, bit)

  std::optional<unsigned> pll_lock_polls_ = 5;
  LockReport lock_report_ = LockReport::kBoth;
  bool pll_was_powered_ = false;
  std::optional<unsigned> pll_countdown_;
  bool pll_locked_ = false;
  bool pll_ris_ = false;

  std::map<uint32_t, UartState> uarts_;
  std::map<std::pair<uint32_t, unsigned>, std::deque<uint32_t>> fifos_;
  std::map<uint32_t, uint32_t> adc_ris_;
  uint32_t nvic_enabled_[5] = {};
  std::vector<uint32_t> delays_;
  bool masked_ = true;  // PRIMASK at reset is 0, but tests state what they need
};

// Addresses from the register facts, independent of the driver's own constants.
namespace addr {
constexpr uint32_t kSysctl = 0x400FE000;
constexpr uint32_t kRis = kSysctl + 0x050;
constexpr uint32_t kMisc = kSysctl + 0x058;
constexpr uint32_t kRcc = kSysctl + 0x060;
constexpr uint32_t kRcc2 = kSysctl + 0x070;
constexpr uint32_t kPllstat = kSysctl + 0x168;
constexpr uint32_t kPpGpio = kSysctl + 0x308;
constexpr uint32_t kPpUart = kSysctl + 0x318;
constexpr uint32_t kPpAdc = kSysctl + 0x338;
constexpr uint32_t kRcgcGpio = kSysctl + 0x608;
constexpr uint32_t kRcgcUart = kSysctl + 0x618;
constexpr uint32_t kRcgcAdc = kSysctl + 0x638;
constexpr uint32_t kPrGpio = kSysctl + 0xA08;
constexpr uint32_t kPrUart = kSysctl + 0xA18;
constexpr uint32_t kPrAdc = kSysctl + 0xA38;

constexpr uint32_t kPortA = 0x40004000;
constexpr uint32_t kPortE = 0x40024000;
constexpr uint32_t kGpioDir = 0x400;
constexpr uint32_t kGpioAfsel = 0x420;
constexpr uint32_t kGpioDr2r = 0x500;
constexpr uint32_t kGpioDr4r = 0x504;
constexpr uint32_t kGpioDr8r = 0x508;
constexpr uint32_t kGpioOdr = 0x50C;
constexpr uint32_t kGpioPur = 0x510;
constexpr uint32_t kGpioPdr = 0x514;
constexpr uint32_t kGpioSlr = 0x518;
constexpr uint32_t kGpioDen = 0x51C;
constexpr uint32_t kGpioAmsel = 0x528;
constexpr uint32_t kGpioPctl = 0x52C;

constexpr uint32_t kUart0 = 0x4000C000;
constexpr uint32_t kUartDr = 0x000;
constexpr uint32_t kUartEcr = 0x004;
constexpr uint32_t kUartFr = 0x018;
constexpr uint32_t kUartIbrd = 0x024;
constexpr uint32_t kUartFbrd = 0x028;
constexpr uint32_t kUartLcrh = 0x02C;
constexpr uint32_t kUartCtl = 0x030;

constexpr uint32_t kAdc0 = 0x40038000;
constexpr uint32_t kAdcActss = 0x000;
constexpr uint32_t kAdcRis = 0x004;
constexpr uint32_t kAdcIm = 0x008;
constexpr uint32_t kAdcIsc = 0x00C;
constexpr uint32_t kAdcEmux = 0x014;
constexpr uint32_t kAdcSspri = 0x020;
constexpr uint32_t kAdcPssi = 0x028;
constexpr uint32_t kAdcSsmux(unsigned n) { return 0x040 + 0x20 * n; }
constexpr uint32_t kAdcSsctl(unsigned n) { return 0x044 + 0x20 * n; }
constexpr uint32_t kAdcSsfifo(unsigned n) { return 0x048 + 0x20 * n; }
constexpr uint32_t kAdcSsfstat(unsigned n) { return 0x04C + 0x20 * n; }

constexpr uint32_t kStCtrl = 0xE000E010;
constexpr uint32_t kNvicEn0 = 0xE000E100;
constexpr uint32_t kNvicDis0 = 0xE000E180;
constexpr uint32_t kShcsr = 0xE000ED24;
}  // namespace addr

}  // namespace quorvel::driver_test

#endif
