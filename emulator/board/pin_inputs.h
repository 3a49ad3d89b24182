// Levels the outside world drives onto GPIO pins over virtual time (buttons, a signal on a
// pin): each change is kept in virtual seconds and re-armed on every clock change, so it lands
// at its virtual time whatever the firmware does to the system clock. A level is high, low or
// not driven (the pad's pull-up or pull-down then decides, as for an open button).
// Invariants: changes at one time apply in the order they were given; a change at or before
// the present applies at once; the drive persists across chip resets, as a wire would.
#ifndef QUORVEL_EMULATOR_BOARD_PIN_INPUTS_H
#define QUORVEL_EMULATOR_BOARD_PIN_INPUTS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

// nullopt: not driven.
using PinDrive = std::optional<bool>;

class PinInputs {
 public:
  // Sets the level on one pin of a port ('A'..'F').
  using Driver = std::function<void(char port, unsigned pin, PinDrive level)>;

  PinInputs(Scheduler& clock, Driver driver);
  ~PinInputs();
  PinInputs(const PinInputs&) = delete;
  PinInputs& operator=(const PinInputs&) = delete;

  // Drives `level` onto the pin at `seconds` of virtual time.
  void schedule(char port, unsigned pin, PinDrive level, double seconds);
  // The system clock's frequency changed: re-arm the next change in virtual seconds.
  void clock_changed();

 private:
  // (time, order of scheduling) -> change
  using Key = std::pair<double, std::uint64_t>;
  struct Change {
    char port;
    unsigned pin;
    PinDrive level;
  };

  double now() const;
  void arm();
  void due();

  Scheduler& clock_;
  Driver driver_;
  std::map<Key, Change> pending_;
  std::uint64_t next_order_ = 0;
  std::optional<Scheduler::EventId> event_;
};

}  // namespace quorvel::sim

#endif
