// The parts of each board (see board_kind.h).
#include "board/board_kind.h"

namespace quorvel::sim {

namespace {
using Role = BoardPart::Role;
}  // namespace

// Holds one fixed table per board and finds boards and parts by name. ParseBoardKind compares
// against the names in these tables, so a name is changed in one place. The tables are built on
// the first call and live until the program ends, so references to them, and part pointers into
// them, stay valid.
const BoardDescription& Describe(BoardKind kind) {
  static const BoardDescription kController{
      BoardKind::Controller,
      "controller",
      16'000'000,
      {{"lamp", Role::Lamp, 'A', 4, false}, {"AIN3", Role::AnalogInput, 'E', 0, false}}};
  static const BoardDescription kLaunchpad{BoardKind::Launchpad,
                                           "launchpad",
                                           16'000'000,
                                           {{"red", Role::Led, 'F', 1, false},
                                            {"blue", Role::Led, 'F', 2, false},
                                            {"green", Role::Led, 'F', 3, false},
                                            {"SW1", Role::Button, 'F', 4, true},
                                            {"SW2", Role::Button, 'F', 0, true}}};
  return kind == BoardKind::Launchpad ? kLaunchpad : kController;
}

std::optional<BoardKind> ParseBoardKind(std::string_view name) {
  for (const BoardKind kind : {BoardKind::Controller, BoardKind::Launchpad}) {
    if (Describe(kind).name == name) {
      return kind;
    }
  }
  return std::nullopt;
}

// The match is exact, so "sw1" does not find "SW1". The pointer leads into board.parts and is good
// only as long as that description.
const BoardPart* FindPart(const BoardDescription& board, std::string_view name) {
  for (const BoardPart& part : board.parts) {
    if (part.name == name) {
      return &part;
    }
  }
  return nullptr;
}

}  // namespace quorvel::sim
