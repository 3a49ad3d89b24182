// The live view's machine over the real emulator: one Board (core and device models) running a
// loaded firmware image, with its UART0 bytes, PA4 changes and AIN3 samples passed to the
// session, and the serve backend that `quorvel-sim serve` uses.
// Invariants: the image is loaded once and shared by every board built from it; bytes sent to
// UART0 arrive one frame time apart on the virtual clock, never all at once.
#ifndef QUORVEL_EMULATOR_SERVE_CORE_MACHINE_H
#define QUORVEL_EMULATOR_SERVE_CORE_MACHINE_H

#include "serve/serve_main.h"

namespace quorvel::sim::serve {

// Loads IMAGE with the emulator's ELF loader and builds boards of the emulator's CLI.
ServeBackend CoreBackend();

}  // namespace quorvel::sim::serve

#endif
