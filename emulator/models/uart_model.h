// One UART (UART0-2): 16-entry transmit and receive FIFOs (1-deep holding registers with FEN
// off), a transmitter that shifts each byte out at the programmed bit rate on the virtual
// clock, a receiver fed by the host, the flag register and the basic interrupts.
//   MMIO:       UART0 0x4000C000, UART1 0x4000D000, UART2 0x4000E000, 4 KB each.
//   Interrupts: UART0 IRQ 5, UART1 IRQ 6, UART2 IRQ 33; line = RIS & IM.
//   Timing:     a frame is 1 start + 5..8 data + parity (PEN) + 1 or 2 stop bits; a bit lasts
//               ClkDiv x (IBRD + FBRD/64) UART clocks (ClkDiv 16, or 8 with HSE), kept exact
//               in 1/64 cycles so back-to-back bytes do not drift. IBRD/FBRD take effect on the
//               next LCRH write. The UART clock is the system clock (CC=0) or PIOSC (CC=5).
//   Not modelled: IrDA, smart card, 9-bit mode, loopback, modem lines (CTS/RTS), break,
//   framing/parity errors on received bytes (the host sends clean bytes), the receive
//   time-out interrupt, uDMA. The TX pin routing is not checked: bytes go to BoardEvents.
// Invariants: a byte reaches BoardEvents::uart_tx only when its last stop bit has left, in a
// Scheduler event; a FIFO never holds more than its depth; state changes only in register
// writes, DR reads, receive() and scheduled events.
#ifndef QUORVEL_EMULATOR_MODELS_UART_MODEL_H
#define QUORVEL_EMULATOR_MODELS_UART_MODEL_H

#include <cstdint>
#include <deque>
#include <optional>

#include "models/event_tracker.h"
#include "models/register_device.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class UartModel final : public RegisterDevice {
 public:
  static constexpr unsigned kFifoDepth = 16;

  static std::uint32_t Base(unsigned index);
  static unsigned Irq(unsigned index);

  UartModel(BoardContext& context, unsigned index, std::uint32_t base);

  bool clocked() const override;
  std::uint32_t stable_bits(std::uint32_t offset) const override;
  std::uint32_t may_be_stable_bits(std::uint32_t offset) const override;
  // Every register is state: the FIFOs and flags move only with guest accesses and with the
  // UART's own transmit and receive events.
  bool holds_until_event(std::uint32_t /*offset*/) const override { return true; }
  unsigned index() const { return index_; }

  // A byte arrives on the RX line from the host, complete, at the current virtual time. It is
  // lost (with a warning) while the UART or its receiver is off; a full FIFO sets OE.
  void receive(std::uint8_t byte);
  // Bytes are on their way to receive() (a host endpoint's pacer holds some): the receive side
  // is then not stable (stable_bits).
  void set_receive_line_busy(bool busy) { receive_line_busy_ = busy; }

  // Length of one frame at the divisors and UART clock now in effect (CC: the system clock or
  // PIOSC), in 1/64 system-clock cycles: what the transmitter, the receive pacing and every
  // trace use. 0 while the divisor is 0, which leaves the transmitter stopped.
  std::uint64_t frame_clocks_x64() const;

  // Back to the reset state (power-on, or the SRUART bit of this UART).
  void reset();
  // A frame is on the TX line: the FIFO goes on emptying at the line's rate (a stopped
  // transmitter with bytes left, UART or TXE off, sends nothing more).
  bool transmitting() const { return shifting_.has_value(); }

 protected:
  std::uint32_t load(const RegisterInfo& reg, std::uint32_t offset, bool pop) override;
  void store(const RegisterInfo& reg, std::uint32_t offset, std::uint32_t value,
             std::uint32_t previous) override;

 private:
  std::uint32_t lcrh() const;
  std::uint32_t ctl() const;
  std::uint32_t ris() const;
  void set_ris(std::uint32_t bits);
  unsigned tx_capacity() const;
  unsigned rx_capacity() const;
  unsigned tx_level() const;  // IFLS trigger level in entries
  unsigned rx_level() const;
  bool enabled() const;
  void write_data(std::uint8_t byte);
  std::uint32_t read_data(bool pop);
  void start_transmit(std::uint64_t start_x64);
  void finish_transmit();
  void update_irq();

  BoardContext& context_;
  unsigned index_;
  EventTracker events_;
  std::deque<std::uint8_t> tx_;
  std::deque<std::uint16_t> rx_;          // byte in 7:0, error flags in 11:8
  std::optional<std::uint8_t> shifting_;  // byte on the TX line
  std::optional<EventTracker::Handle> tx_event_;
  std::uint64_t line_free_x64_ = 0;  // when the TX line finishes its last frame, in 1/64 cycles
  std::uint32_t ibrd_active_ = 0;    // IBRD/FBRD as latched by the last LCRH write
  std::uint32_t fbrd_active_ = 0;
  bool overrun_pending_ = false;
  bool warned_divisor_ = false;
  bool receive_line_busy_ = false;
  IrqLine irq_line_;
};

}  // namespace quorvel::sim

#endif
