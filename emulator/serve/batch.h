// Collects the board's events between two updates of the page and turns them into one JSON
// batch: console bytes, printed readings, PA4 edges and AIN3 samples over virtual time.
// Invariants: within a batch every series is in time order; a series longer than its budget is
// thinned to the first and last point plus the lowest and highest point of each time bucket,
// so a crossing of the threshold is never thinned away; console bytes over budget are dropped
// from the oldest whole lines and the count of dropped bytes is reported, never hidden. Every
// member is safe to call from two threads: a debugger may run the board beside the session.
#ifndef QUORVEL_EMULATOR_SERVE_BATCH_H
#define QUORVEL_EMULATOR_SERVE_BATCH_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "serve/view_machine.h"
#include "util/console_line.h"

namespace quorvel::sim::serve {

struct BatchLimits {
  std::size_t console_bytes = std::size_t{16} * 1024;
  std::size_t points_per_series = 400;  // before thinning; thinned series keep about this many
};

using Series = std::vector<std::pair<double, double>>;

// Thins `points` (time-ordered) to about `budget` points, keeping first, last and the extremes
// of each of budget/2 equal time buckets.
Series ThinSeries(const Series& points, std::size_t budget);

class BatchBuilder : public MachineListener {
 public:
  explicit BatchBuilder(const BatchLimits& limits = {}) : limits_(limits) {}

  void uart0_byte(double seconds, std::uint8_t byte) override;
  void pin_changed(double seconds, char port, unsigned pin, bool high) override;
  void ain_sample(double seconds, unsigned ain, double volts) override;

  bool empty() const;
  // The batch so far as {"console","dropped","dropped_lines","readings","pa4","ain"}; starts a
  // new batch.
  // Console bytes are carried as the code points U+0000..U+00FF, one per byte.
  nlohmann::json take();

  // Level of PA4 and the last reading, kept across batches (false / -1 after reset).
  bool pa4() const {
    const std::lock_guard lock(mutex_);
    return pa4_;
  }
  long last_reading() const {
    const std::lock_guard lock(mutex_);
    return last_reading_;
  }
  // Level of every pin that changed since reset, by name ("PA4", "PF1"), kept across batches.
  std::map<std::string, bool> pins() const {
    const std::lock_guard lock(mutex_);
    return pins_;
  }

 private:
  // The board's callbacks may come from the debugger's thread while the session reads.
  mutable std::mutex mutex_;
  BatchLimits limits_;
  std::string console_;
  std::size_t dropped_ = 0;
  LineAssembler line_;     // the line being printed
  bool line_cut_ = false;  // the line being printed began as the tail of a cut one
  Series readings_;
  Series pa4_edges_;
  Series ain_;
  bool pa4_ = false;
  long last_reading_ = -1;
  std::map<std::string, bool> pins_;
};

}  // namespace quorvel::sim::serve

#endif
