// Control messages from the page: one JSON object per POST, checked completely before anything
// is applied, so a malformed message gets an error and changes nothing.
// Invariant: ParseControl either returns a Command whose every field is valid, or an error.
#ifndef QUORVEL_EMULATOR_SERVE_CONTROL_H
#define QUORVEL_EMULATOR_SERVE_CONTROL_H

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "serve/view_machine.h"

namespace quorvel::sim::serve {

// Pace of virtual time against the wall clock; 0 stands for as fast as the host can.
struct Pace {
  double factor = 1.0;
  bool max() const { return factor == 0.0; }
  std::string name() const;  // "1", "10", "100" or "max"
};

struct RunCommand {};
struct PauseCommand {};
struct ResetCommand {};
struct PaceCommand {
  Pace pace;
};
struct InputCommand {
  std::string setting;  // as the user gave it, for display
  AnalogSource source;
};
struct UartCommand {
  std::string bytes;
  // Told whether UART0's receive queue took the bytes (all of them, or none); may be empty.
  std::shared_ptr<std::promise<bool>> taken;
};

// A button of the board held down or let go (the LaunchPad's "SW1" and "SW2").
struct PressCommand {
  std::string button;
  bool pressed = false;
  // Told whether the board has the button (a board without it changes nothing); may be empty.
  std::shared_ptr<std::promise<bool>> taken;
};

using Command = std::variant<RunCommand, PauseCommand, ResetCommand, PaceCommand, InputCommand,
                             UartCommand, PressCommand>;

struct ControlResult {
  std::variant<Command, std::string> value;  // the command, or a one-line error
  bool ok() const { return value.index() == 0; }
  const Command& command() const { return std::get<0>(value); }
  const std::string& error() const { return std::get<1>(value); }
};

inline constexpr std::size_t kMaxUartBytesPerMessage = 4096;
inline constexpr std::size_t kMaxCsvBytes = std::size_t{64} * 1024;
inline constexpr double kMaxInputVolts = 3.3;

// Messages:
//   {"cmd":"run"} {"cmd":"pause"} {"cmd":"reset"}
//   {"cmd":"pace","pace":"1"|"10"|"100"|"max"}
//   {"cmd":"ain3","volts":V}          0 <= V <= 3.3
//   {"cmd":"ain3","waveform":TEXT}    the command line's waveform grammar, without csv: (the
//                                     page never names a file on the server)
//   {"cmd":"ain3","csv":TEXT}         the rows of a csv file chosen in the page, at most 64 KiB,
//                                     read by `parse_csv` (refused when it is empty)
//   {"cmd":"uart","data":TEXT}        bytes for UART0's receive line (UTF-8 as typed)
//   {"cmd":"press","button":"SW1"|"SW2","pressed":BOOL}   a board button held or let go (the
//                                     server answers 409 when the board has no such button)
ControlResult ParseControl(std::string_view body, const InputParser& parse_input,
                           const InputParser& parse_csv = InputParser{});

// "1.25" for 1.25 V: the shortest text that reads back as the same double.
std::string VoltsText(double volts);

}  // namespace quorvel::sim::serve

#endif
