// The boards the emulator can be: which parts sit on which pins, and the crystal. The chip and
// its models are the same on every board; the board decides what the outside world attaches
// (buttons, LEDs, the analog input) and what the timeline and the board view show.
//   controller: this project's threshold controller, the lamp on PA4 and the input on AIN3/PE0.
//   launchpad:  the EK-TM4C123GXL LaunchPad, the RGB LED on PF1 (red), PF2 (blue), PF3 (green),
//               the buttons SW1 on PF4 and SW2 on PF0, each closing to ground (active low: the
//               firmware must enable the pin's pull-up; PF0 sits behind the commit lock).
// Both carry a 16 MHz crystal.
#ifndef QUORVEL_EMULATOR_BOARD_BOARD_KIND_H
#define QUORVEL_EMULATOR_BOARD_BOARD_KIND_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::sim {

enum class BoardKind : std::uint8_t { Controller, Launchpad };

struct BoardPart {
  enum class Role : std::uint8_t { Lamp, Led, Button, AnalogInput };
  std::string_view name;  // "PA4 lamp", "SW1", "red"
  Role role;
  char port;
  unsigned pin;
  bool active_low = false;  // a button that closes to ground
};

struct BoardDescription {
  BoardKind kind;
  std::string_view name;  // as --board takes it
  std::uint32_t crystal_hz;
  std::vector<BoardPart> parts;
};

const BoardDescription& Describe(BoardKind kind);
// "controller" or "launchpad"; nullopt for anything else.
std::optional<BoardKind> ParseBoardKind(std::string_view name);
// The part called `name` on the board (a button "SW1", an LED "red"), or nullptr.
const BoardPart* FindPart(const BoardDescription& board, std::string_view name);

}  // namespace quorvel::sim

#endif
