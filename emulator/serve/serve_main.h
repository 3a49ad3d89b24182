// `quorvel-sim serve [--port N] [...] IMAGE.elf`: the live board view in the browser. The
// command line's own main hands over to ServeMain when its first argument is "serve".
// Invariant: the backend decides what a machine is (the real core, or a fake in tests); this
// entry point only parses options, wires session, hub and server, and waits for Ctrl-C.
#ifndef QUORVEL_EMULATOR_SERVE_SERVE_MAIN_H
#define QUORVEL_EMULATOR_SERVE_SERVE_MAIN_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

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
  // Options of a plain run that serve does not take: each is refused with one line naming it.
  std::vector<std::string> refused_options;
  // Adds the options of a plain run that serve takes too (the command line's own parsing).
  std::function<void(CLI::App& app)> add_options;
  // After parsing, once the image has loaded: opens what the added options ask for (host
  // endpoints, the debugger's port); false with a one-line `error` (exit status 2).
  std::function<bool(std::string& error)> open;
  // The session runs (started) and is about to be stopped (stopping, before the server stops).
  std::function<void()> started;
  std::function<void()> stopping;
};

// argv[0] is "serve". Returns the process exit code (0 after Ctrl-C or SIGTERM, 2 on a usage
// error).
int ServeMain(int argc, char** argv, const ServeBackend& backend);

}  // namespace quorvel::sim::serve

#endif
