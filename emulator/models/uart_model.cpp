// UART model: register table, FIFOs, frame timing on the virtual clock, flags and the basic
// interrupts (TX, RX, overrun).
#include "models/uart_model.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorvel::sim {

namespace {

constexpr std::uint32_t kDr = 0x000;
constexpr std::uint32_t kRsr = 0x004;  // RSR on read, ECR on write
constexpr std::uint32_t kFr = 0x018;
constexpr std::uint32_t kIlpr = 0x020;
constexpr std::uint32_t kIbrd = 0x024;
constexpr std::uint32_t kFbrd = 0x028;
constexpr std::uint32_t kLcrh = 0x02C;
constexpr std::uint32_t kCtl = 0x030;
constexpr std::uint32_t kIfls = 0x034;
constexpr std::uint32_t kIm = 0x038;
constexpr std::uint32_t kRis = 0x03C;
constexpr std::uint32_t kMis = 0x040;
constexpr std::uint32_t kIcr = 0x044;
constexpr std::uint32_t kDmaCtl = 0x048;
constexpr std::uint32_t k9BitAddr = 0x0A4;
constexpr std::uint32_t k9BitAMask = 0x0A8;
constexpr std::uint32_t kPp = 0xFC0;
constexpr std::uint32_t kCc = 0xFC8;

constexpr std::uint32_t kLcrhBrk = 1u << 0;
constexpr std::uint32_t kLcrhPen = 1u << 1;
constexpr std::uint32_t kLcrhStp2 = 1u << 3;
constexpr std::uint32_t kLcrhFen = 1u << 4;
constexpr std::uint32_t kCtlUarten = 1u << 0;
constexpr std::uint32_t kCtlSiren = 1u << 1;
constexpr std::uint32_t kCtlSmart = 1u << 3;
constexpr std::uint32_t kCtlEot = 1u << 4;
constexpr std::uint32_t kCtlHse = 1u << 5;
constexpr std::uint32_t kCtlLbe = 1u << 7;
constexpr std::uint32_t kCtlTxe = 1u << 8;
constexpr std::uint32_t kCtlRxe = 1u << 9;
constexpr std::uint32_t kCtlRtsEn = 1u << 14;
constexpr std::uint32_t kCtlCtsEn = 1u << 15;
// Writable bits of CTL. Bits 6, 10, 12 and 13 are left out.
constexpr std::uint32_t kCtlDefined = 0xCBBF;
constexpr std::uint32_t kFrBusy = 1u << 3;
constexpr std::uint32_t kFrRxfe = 1u << 4;
constexpr std::uint32_t kFrTxff = 1u << 5;
constexpr std::uint32_t kFrRxff = 1u << 6;
constexpr std::uint32_t kFrTxfe = 1u << 7;
constexpr std::uint32_t kIntRx = 1u << 4;
constexpr std::uint32_t kIntTx = 1u << 5;
constexpr std::uint32_t kIntOe = 1u << 10;
// IM bits outside this set can be stored, but the register table tags them as not modelled.
constexpr std::uint32_t kIntModelled = kIntRx | kIntTx | kIntOe;
constexpr std::uint32_t kIntDefined = 0x17F2;
// The receive side's interrupt status: only a byte on the RX line sets these.
constexpr std::uint32_t kIntReceiveSide = 0x07D0;  // RX, RT, FE, PE, BE, OE
constexpr std::array<NamedField, 8> kIntFields = {{{1u << 1, "CTS"},
                                                   {kIntRx, "RX"},
                                                   {kIntTx, "TX"},
                                                   {1u << 6, "RT"},
                                                   {1u << 7, "FE"},
                                                   {1u << 8, "PE"},
                                                   {1u << 9, "BE"},
                                                   {kIntOe, "OE"}}};
// An overrun shows up in three places: this bit in RSR, bit 11 of the next byte stored for DR, and
// bit 10 of RIS. Each is cleared in its own way.
constexpr std::uint32_t kRsrOe = 1u << 3;
constexpr std::uint32_t kDrOe = 1u << 11;
constexpr std::uint32_t kCcPiosc = 0x5;
constexpr std::uint64_t kPioscHz = 16'000'000;

// Peripheral and cell identification, PeriphID4-7, PeriphID0-3, PCellID0-3 (unconfirmed).
constexpr IdRegisterValues kIdValues = {0x00, 0x00, 0x00, 0x00, 0x60, 0x00,
                                        0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
// PP: smart card and 9-bit support (unconfirmed).
constexpr std::uint32_t kPpValue = 0x3;

// offset, mnemonic, access, reset value, writable bits, bits stored but not modelled
constexpr auto kRegisters = RegisterTable(
    std::array{
        Reg(kDr, "DR", Access::Fifo).writable(0xFF),
        Reg(kRsr, "RSR/ECR"),  // any write clears the error flags
        Reg(kFr, "FR", Access::RO)
            .reset(kFrTxfe | kFrRxfe)  // computed from the FIFOs
            .fields({{1u << 0, "CTS"},
                     {kFrBusy, "BUSY"},
                     {kFrRxfe, "RXFE"},
                     {kFrTxff, "TXFF"},
                     {kFrRxff, "RXFF"},
                     {kFrTxfe, "TXFE"}}),
        Reg(kIlpr, "ILPR").writable(0xFF),
        Reg(kIbrd, "IBRD").writable(0xFFFF),
        Reg(kFbrd, "FBRD").writable(0x3F),
        Reg(kLcrh, "LCRH").writable(0xFF).tag(kLcrhBrk, "LCRH.BRK (send break)"),
        Reg(kCtl, "CTL")
            .reset(kCtlTxe | kCtlRxe)
            .writable(kCtlDefined)
            .tag(kCtlSiren | kCtlSmart, "IrDA and smart-card modes")
            .tag(kCtlLbe, "loopback (CTL.LBE)")
            .tag(kCtlRtsEn | kCtlCtsEn, "hardware flow control (RTSEN/CTSEN)"),
        Reg(kIfls, "IFLS").reset(0x12).writable(0x3F),  // both trigger levels at 1/2
        Reg(kIm, "IM")
            .writable(kIntDefined)
            .tag(kIntDefined & ~kIntModelled, "UART interrupts other than RX, TX and overrun"),
        Reg(kRis, "RIS", Access::RO).fields(kIntFields),
        Reg(kMis, "MIS", Access::RO).fields(kIntFields),
        Reg(kIcr, "ICR", Access::WO),  // write 1 to clear RIS
        Reg(kDmaCtl, "DMACTL").writable(0x7).tag(0x3, "uDMA requests"),
        Reg(k9BitAddr, "9BITADDR").writable(0x80FF).tag(0x8000, "9-bit mode"),
        Reg(k9BitAMask, "9BITAMASK").writable(0xFF),
        Reg(kPp, "PP", Access::RO).reset(kPpValue),
        Reg(kCc, "CC").writable(0xF),
    },
    IdRegisters(kIdValues));
// The build stops if a row is out of offset order, so a new register has to go in at its place by
// offset.
static_assert(RegisterTableIsSorted(kRegisters));

constexpr std::size_t Row(std::uint32_t offset) { return RowOf(kRegisters, offset); }
// Rows are resolved at compile time, so handlers reach a register by index without searching the
// table at run time.
constexpr std::size_t kRsrRow = Row(kRsr);
constexpr std::size_t kLcrhRow = Row(kLcrh);
constexpr std::size_t kCtlRow = Row(kCtl);
constexpr std::size_t kIflsRow = Row(kIfls);
constexpr std::size_t kImRow = Row(kIm);
constexpr std::size_t kRisRow = Row(kRis);
constexpr std::size_t kIbrdRow = Row(kIbrd);
constexpr std::size_t kFbrdRow = Row(kFbrd);
constexpr std::size_t kCcRow = Row(kCc);

// FIFO trigger level in entries for an IFLS code (1/8, 1/4, 1/2, 3/4, 7/8 of 16).
unsigned FifoLevel(std::uint32_t code) {
  static constexpr std::array<unsigned, 5> kLevels = {2, 4, 8, 12, 14};
  // Codes 5 to 7 have no level of their own and fall back to 8 entries.
  return code < kLevels.size() ? kLevels[code] : kLevels[2];
}

}  // namespace

std::uint32_t UartModel::Base(unsigned index) { return 0x4000C000u + 0x1000u * index; }

unsigned UartModel::Irq(unsigned index) {
  static constexpr std::array<unsigned, 3> kIrqs = {5, 6, 33};
  // The index must be 0 to 2; at() throws for anything above. The constructor already gets here
  // through reset() and update_irq().
  return kIrqs.at(index);
}

UartModel::UartModel(BoardContext& context, unsigned index, std::uint32_t base)
    : RegisterDevice(context.diagnostics, "UART" + std::to_string(index), base, 0x1000, kRegisters),
      context_(context),
      index_(index),
      events_(context.scheduler) {
  // Runs in the constructor body, once the members exist, because reset() uses the event tracker,
  // the registers and the interrupt line.
  reset();
}

void UartModel::reset() {
  // The pending end of frame has to go first: finish_transmit() reads the byte in shifting_, which
  // is emptied below. A byte cut off this way is not reported as sent.
  events_.cancel(tx_event_);
  tx_.clear();
  rx_.clear();
  shifting_.reset();
  line_free_x64_ = 0;
  ibrd_active_ = fbrd_active_ = 0;
  // Comes before update_irq(), which works out the line from RIS and IM and so must see their
  // reset values.
  reset_registers();
  overrun_pending_ = false;
  update_irq();
}

// With the receive FIFO empty and nothing on its way, the receive side stays as it is for good
// unless a byte arrives on the RX line, which only a host endpoint or a scenario sends (loopback
// is not modelled).
std::uint32_t UartModel::stable_bits(std::uint32_t offset) const {
  if (!rx_.empty() || receive_line_busy_) {
    return 0;
  }
  const std::uint32_t receive_side = may_be_stable_bits(offset);
  if (offset == kRis || offset == kMis) {
    return receive_side & ~ris();  // clear ones stay clear; the guest clears set ones
  }
  return receive_side;
}

// The receive-side bits, the only ones stable_bits ever gives: the transmit side always has
// the guest, or its own transmit events, to change it.
std::uint32_t UartModel::may_be_stable_bits(std::uint32_t offset) const {
  switch (offset) {
    case kFr:
      return kFrRxfe | kFrRxff;
    case kRis:
    case kMis:
      return kIntReceiveSide;
    default:
      return 0;
  }
}

bool UartModel::clocked() const {
  return context_.clocks != nullptr && context_.clocks->clocked(PeripheralKind::Uart, index_);
}

std::uint32_t UartModel::lcrh() const { return value(kLcrhRow); }
std::uint32_t UartModel::ctl() const { return value(kCtlRow); }
std::uint32_t UartModel::ris() const { return value(kRisRow); }
// Leaves the interrupt line alone, so every caller follows up with update_irq().
void UartModel::set_ris(std::uint32_t bits) { set_value(kRisRow, bits); }

unsigned UartModel::tx_capacity() const { return (lcrh() & kLcrhFen) != 0 ? kFifoDepth : 1; }
unsigned UartModel::rx_capacity() const { return tx_capacity(); }
// Level 0 with the FIFO off makes TX rise as soon as the single entry moves to the line.
unsigned UartModel::tx_level() const {
  return (lcrh() & kLcrhFen) != 0 ? FifoLevel(value(kIflsRow) & 0x7) : 0;
}
// The receive code sits in IFLS bits 5:3. The reset value 0x12 gives code 2, so 8 entries. With
// the FIFO off, level 1 raises RX for each byte stored.
unsigned UartModel::rx_level() const {
  return (lcrh() & kLcrhFen) != 0 ? FifoLevel((value(kIflsRow) >> 3) & 0x7) : 1;
}
bool UartModel::enabled() const { return (ctl() & kCtlUarten) != 0; }

// Frame length in 64ths of a system clock, which keeps the fraction in FBRD exact; 0 means no
// usable divisor. Example: IBRD 8, FBRD 44, 8 data bits, no parity, one stop bit and HSE 0 give 10
// x 16 x (8 x 64 + 44) = 88960, or 1390 clocks.
std::uint64_t UartModel::frame_clocks_x64() const {
  if (ibrd_active_ == 0) {
    return 0;
  }
  const std::uint32_t data_bits = 5u + ((lcrh() >> 5) & 0x3u);
  const std::uint32_t parity_bits = (lcrh() & kLcrhPen) != 0 ? 1u : 0u;
  const std::uint32_t stop_bits = (lcrh() & kLcrhStp2) != 0 ? 2u : 1u;
  const std::uint64_t frame_bits = 1u + data_bits + parity_bits + stop_bits;
  const std::uint64_t clock_divider = (ctl() & kCtlHse) != 0 ? 8u : 16u;
  // Uses the latched divisor, while LCRH, CTL and CC are read as they stand when the frame starts.
  const std::uint64_t divisor_x64 = static_cast<std::uint64_t>(ibrd_active_) * 64u + fbrd_active_;
  const std::uint64_t uart_clocks_x64 = frame_bits * clock_divider * divisor_x64;
  // For PIOSC the length is scaled by the ratio of the clocks: 88960 at an 80 MHz system clock
  // becomes 444800, or 6950 clocks. Multiplying before dividing keeps the precision, and adding
  // half the divisor rounds to nearest.
  if (value(kCcRow) != kCcPiosc || context_.clocks == nullptr) {
    return uart_clocks_x64;  // the UART clock is the system clock
  }
  // PIOSC clocks the UART: its 64ths in system-clock 64ths, rounded.
  return (uart_clocks_x64 * context_.clocks->system_clock_hz() + kPioscHz / 2) / kPioscHz;
}

std::uint32_t UartModel::load(const RegisterInfo& reg, std::uint32_t offset, bool pop) {
  switch (reg.offset) {
    case kDr:
      return read_data(pop);
    case kFr: {
      // Polled on every byte sent. A FIFO holds at least one entry, so an empty one is not
      // full and needs no count.
      std::uint32_t fr = shifting_ || !tx_.empty() ? kFrBusy : 0u;
      if (tx_.empty()) {
        fr |= kFrTxfe;
      } else if (tx_.size() >= tx_capacity()) {
        fr |= kFrTxff;
      }
      if (rx_.empty()) {
        fr |= kFrRxfe;
      } else if (rx_.size() >= rx_capacity()) {
        fr |= kFrRxff;
      }
      return fr;
    }
    case kMis:
      return ris() & value(kImRow);
    default:
      return RegisterDevice::load(reg, offset, pop);
  }
}

void UartModel::store(const RegisterInfo& reg, std::uint32_t /*offset*/, std::uint32_t value,
                      std::uint32_t previous) {
  // The handlers count on the register already holding the new value, since update_irq() and
  // start_transmit() read IM, CTL and LCRH back from it.
  switch (reg.offset) {
    case kDr:
      write_data(static_cast<std::uint8_t>(value));
      return;
    case kRsr:
      // Any value written clears the flags. overrun_pending_ is kept, so the next byte stored
      // still carries its overrun mark, and RIS.OE waits for ICR.
      set_value(kRsrRow, 0);
      return;
    case kLcrh:
      // Writes to IBRD and FBRD alone do not alter the timing of frames. The parameter hides the
      // value() method, hence this->.
      ibrd_active_ = this->value(kIbrdRow);  // the divisor latches on this write
      fbrd_active_ = this->value(kFbrdRow);
      warned_divisor_ = false;
      // Releases bytes held back by a zero divisor. A frame already on the line keeps the end it
      // was scheduled with.
      if (!shifting_ && !tx_.empty()) {
        start_transmit(context_.scheduler.now() * 64);
      }
      update_irq();
      return;
    case kCtl: {
      // Bytes queued while the transmitter was off start when UARTEN and TXE are both on;
      // start_transmit() checks the new state. Turning either off lets the current frame finish
      // and holds the rest.
      const bool was_running = (previous & kCtlUarten) != 0 && (previous & kCtlTxe) != 0;
      if (!was_running && !shifting_ && !tx_.empty()) {
        start_transmit(context_.scheduler.now() * 64);
      }
      return;
    }
    case kIm:
      update_irq();
      return;
    case kIcr:
      // Clearing RX does not need an empty FIFO; the next byte stored at or above the trigger
      // level raises it again.
      set_ris(ris() & ~value);
      update_irq();
      return;
    case kCc:
      // The reserved code stays in the register, and frame_clocks_x64() treats everything but the
      // PIOSC code as the system clock.
      if (value != 0 && value != kCcPiosc) {
        guest_error("CC.CS code " + HexWord(value) + " is reserved; using the system clock");
      }
      return;
    default:
      return;
  }
}

void UartModel::write_data(std::uint8_t byte) {
  // TXE is not checked here: with the transmitter off but the UART enabled, the byte is queued and
  // waits for a CTL write.
  if (!enabled()) {
    warning("byte " + HexWord(byte) +
            " written to DR while the UART is disabled (CTL.UARTEN 0): " + "dropped");
    return;
  }
  // The byte on the line does not count. With the FIFO off and the line idle, a first byte goes
  // straight out, a second waits and a third is dropped.
  if (tx_.size() >= tx_capacity()) {
    warning("byte " + HexWord(byte) + " written to DR while the transmit FIFO is full: dropped");
    return;
  }
  tx_.push_back(byte);
  // Done before the frame starts, because start_transmit() may set TX again at once: with the FIFO
  // off, the first byte takes the level from 1 back to 0.
  if (tx_.size() > tx_level()) {
    set_ris(ris() & ~kIntTx);  // filled above the trigger level
  }
  if (!shifting_) {
    start_transmit(context_.scheduler.now() * 64);
  }
  update_irq();
}

std::uint32_t UartModel::read_data(bool pop) {
  if (rx_.empty()) {
    // A read without pop leaves the FIFO and flags untouched and gives no warning.
    if (pop) {
      warning("DR read while the receive FIFO is empty");
    }
    return 0;
  }
  const std::uint32_t word = rx_.front();
  if (pop) {
    rx_.pop_front();
    // At level 8, the read that takes the FIFO from 8 entries to 7 drops RX.
    if (rx_.size() < rx_level()) {
      set_ris(ris() & ~kIntRx);
    }
    update_irq();
  }
  return word;
}

// Moves the next byte from the FIFO onto the line, its frame starting at `start_x64`.
void UartModel::start_transmit(std::uint64_t start_x64) {
  if (shifting_ || tx_.empty() || !enabled() || (ctl() & kCtlTxe) == 0) {
    return;
  }
  const std::uint64_t frame = frame_clocks_x64();
  if (frame == 0) {
    if (!warned_divisor_) {
      warned_divisor_ = true;
      warning("transmit held: the baud divisor in effect is 0 (write IBRD/FBRD, then LCRH)");
    }
    return;
  }
  const std::size_t before = tx_.size();
  shifting_ = tx_.front();
  tx_.pop_front();
  if ((ctl() & kCtlEot) == 0 && before > tx_level() && tx_.size() <= tx_level()) {
    set_ris(ris() | kIntTx);  // drained through the trigger level
  }
  const std::uint64_t end_x64 = start_x64 + frame;
  line_free_x64_ = end_x64;
  tx_event_ = events_.at<&UartModel::finish_transmit>((end_x64 + 63) / 64, *this);
  update_irq();
}

// The transmit event: the frame's last stop bit has left.
void UartModel::finish_transmit() {
  tx_event_.reset();
  const std::uint8_t byte = *shifting_;
  shifting_.reset();
  context_.events.uart_tx(index_, byte);
  if (!tx_.empty()) {
    start_transmit(line_free_x64_);  // back to back: the next frame starts exactly now
  } else if ((ctl() & kCtlEot) != 0) {
    set_ris(ris() | kIntTx);  // end of transmission: the last stop bit has left
  }
  update_irq();
}

void UartModel::receive(std::uint8_t byte) {
  if (!enabled() || (ctl() & kCtlRxe) == 0) {
    warning("byte " + HexWord(byte) + " received while the receiver is off: lost");
    return;
  }
  // On overrun the new byte is lost and the FIFO keeps its contents. The mark goes to the next
  // byte that fits: 0x41 is then read from DR as 0x841.
  if (rx_.size() >= rx_capacity()) {
    set_value(kRsrRow, value(kRsrRow) | kRsrOe);
    set_ris(ris() | kIntOe);
    overrun_pending_ = true;
    update_irq();
    return;
  }
  rx_.push_back(static_cast<std::uint16_t>(byte | (overrun_pending_ ? kDrOe : 0u)));
  overrun_pending_ = false;
  if (rx_.size() >= rx_level()) {
    set_ris(ris() | kIntRx);
  }
  update_irq();
}

// Works the line out afresh from RIS and IM, so it has to run after a change to either.
void UartModel::update_irq() {
  irq_line_.drive(context_.interrupts, Irq(index_), (ris() & value(kImRow)) != 0);
}

}  // namespace quorvel::sim
