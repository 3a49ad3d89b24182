// `quorvel-sim serve [--port N] [...] IMAGE.elf`: the live board view in the browser. The
// command line's own main hands over to ServeMain when its first argument is "serve".
// Invariant: the backend decides what a machine is (the real core, or a fake in tests); this
// entry point only parses options, wires session, hub and server, and waits for Ctrl-C.
#ifndef QUORVEL_EMULATOR_SERVE_SERVE_MAIN_H
#define QUORVEL_EMULATOR_SERVE_SERVE_MAIN_H

#include <functional>
#include <string>

#include "serve/event_hub.h"
#include "serve/view_machine.h"

namespace quorvel::sim::serve {

inline constexpr int kDefaultPort = 8736;

struct ServeBackend {
  // Loads IMAGE once; returns an empty factory with a one-line `error` when it cannot.
  std::function<MachineFactory(const std::string& image, std::string& error)> load;
  InputParser parse_input;
  InputParser parse_csv;       // rows of a csv file sent by the page; empty: such input is refused
  std::string default_assets;  // the page's folder in the build
  HubLimits hub;               // frames kept for late pages, and the other limits of the hub
};

// argv[0] is "serve". Returns the process exit code (0 after Ctrl-C, 2 on a usage error).
int ServeMain(int argc, char** argv, const ServeBackend& backend);

}  // namespace quorvel::sim::serve

#endif
