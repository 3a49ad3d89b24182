// The live view's machine over the real emulator: one Board (core and device models) running a
// loaded firmware image, with its UART0 bytes, pin changes and AIN3 samples passed to the
// session, and the serve backend that `quorvel-sim serve` uses.
// Invariants: the image is loaded once and shared by every board built from it; bytes sent to
// UART0 arrive one frame time apart on the virtual clock, never all at once; with a board lock
// (a debugger beside the page) every use of the board holds it.
#ifndef QUORVEL_EMULATOR_SERVE_CORE_MACHINE_H
#define QUORVEL_EMULATOR_SERVE_CORE_MACHINE_H

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "board/board.h"
#include "serve/serve_main.h"

namespace quorvel::sim::serve {

// What the command line adds to each board the view builds (at start and at every reset).
struct CoreSetup {
  BoardKind kind = BoardKind::Controller;
  // Called once the view has set its own hooks on a new board, before its first instruction
  // (the command line's inputs and endpoints chain onto the board here).
  std::function<void(Board& board, const ElfImage& image)> attach;
  // Called before that board is destroyed.
  std::function<void(Board& board)> detach;
  // Runs the board up to `limit` cycles in its stead, for a debugger that holds the core or
  // stops it at breakpoints; nullopt when the board is held and virtual time stands still.
  std::function<std::optional<StopReason>(Board& board, Cycles limit)> run;
  // Why `run` holds the board, asked each time it does ("waiting for a client on UART0").
  std::function<std::string()> held;
  // Held around every use of the board, when something beside the view uses it too; attach,
  // detach and run are called with it held.
  std::shared_ptr<std::mutex> board_lock;
};

// Loads IMAGE with the emulator's ELF loader and builds boards as `setup` says.
ServeBackend CoreBackend(CoreSetup setup = {});

}  // namespace quorvel::sim::serve

#endif
