// --board, --pin and --press: which board the chip sits on, and levels driven onto its GPIO
// pins from outside over virtual time.
//   --pin PF4=0@0,1@250ms      PIN=LEVEL[@TIME],...: LEVEL 1, 0 or z (not driven), TIME in
//                              seconds or with s/ms/us (default 0); repeatable
//   --press SW1@0.2[:0.1]      NAME@TIME[:HOLD]: an active-low button (a board button, or any
//                              pin such as PF4) held low from TIME for HOLD (default 100 ms),
//                              then let go (not driven, so the pull-up brings it high)
// Every malformed value is a UsageError naming the option.
#ifndef QUORVEL_EMULATOR_CLI_PIN_OPTIONS_H
#define QUORVEL_EMULATOR_CLI_PIN_OPTIONS_H

#include <string>
#include <string_view>
#include <vector>

#include "board/board_kind.h"
#include "board/pin_inputs.h"

namespace quorvel::sim {

struct PinChangeAt {
  char port = 'A';
  unsigned pin = 0;
  PinDrive level;
  double seconds = 0;
  friend bool operator==(const PinChangeAt&, const PinChangeAt&) = default;
};

BoardKind ParseBoardOption(std::string_view text);
std::vector<PinChangeAt> ParsePinOption(std::string_view text);
std::vector<PinChangeAt> ParsePressOption(std::string_view text, const BoardDescription& board);

}  // namespace quorvel::sim

#endif
