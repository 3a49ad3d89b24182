// Joins one emulated UART to a host endpoint: what the guest transmits goes to the host as each
// byte leaves the TX line, and what the host sends is paced into the RX FIFO at the guest's bit
// rate. The host is polled on the virtual clock, every kPollSeconds on the bridge's own schedule
// (never re-anchored at the time a poll happened to run), so a halted machine (under a debugger)
// takes no input and virtual time never depends on when the host's bytes came.
#ifndef QUORVEL_EMULATOR_ENDPOINTS_UART_BRIDGE_H
#define QUORVEL_EMULATOR_ENDPOINTS_UART_BRIDGE_H

#include <memory>
#include <optional>

#include "endpoints/host_serial.h"
#include "endpoints/paced_receiver.h"
#include "seams/board_interfaces.h"

namespace quorvel::sim {

class UartBridge {
 public:
  // How often the host is asked for input, in virtual seconds.
  static constexpr double kPollSeconds = 0.001;

  // `receiver` paces bytes into the UART; it may be shared with other senders of the same UART
  // (a scenario), so that their bytes queue on one wire.
  UartBridge(Scheduler& scheduler, PacedReceiver& receiver, std::unique_ptr<HostSerial> host);
  UartBridge(const UartBridge&) = delete;
  UartBridge& operator=(const UartBridge&) = delete;
  ~UartBridge();

  // A byte left the guest's TX line.
  void transmitted(std::uint8_t byte);
  HostSerial& host() { return *host_; }

 private:
  void poll();

  Scheduler& scheduler_;
  std::unique_ptr<HostSerial> host_;
  PacedReceiver& receiver_;
  std::optional<Scheduler::EventId> poll_event_;
  Cycles poll_due_ = 0;  // when the poll now scheduled is due
};

}  // namespace quorvel::sim

#endif
