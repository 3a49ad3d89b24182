// `quorvel-sim serve`: the live board view (emulator/serve) with the options of a plain run that
// make sense beside it, parsed and wired by the run's own code: --ain, --board, --uart0 on a pty
// or TCP, and the GDB stub (--gdb, --gdb-bind, --halted) on the board the page shows.
// Invariants: every other option of a plain run is refused with one line naming it (exit 2);
// host endpoints and the stub's port live as long as the command and survive the page's resets.
#ifndef QUORVEL_EMULATOR_CLI_SERVE_COMMAND_H
#define QUORVEL_EMULATOR_CLI_SERVE_COMMAND_H

namespace quorvel::sim {

// argv[0] is "serve". Returns the process exit code.
int ServeCommand(int argc, char** argv);

}  // namespace quorvel::sim

#endif
