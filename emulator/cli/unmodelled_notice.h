// Makes unmodelled accesses visible on stderr: the first time each unmodelled register, field
// or peripheral is used, one warning line (at most kMaxLines of them, then one line saying the
// rest are in the event log), and at the end of the run one line with the counts. --quiet
// turns both off; the event log and the summary have them either way.
#ifndef QUORVEL_EMULATOR_CLI_UNMODELLED_NOTICE_H
#define QUORVEL_EMULATOR_CLI_UNMODELLED_NOTICE_H

#include <cstddef>
#include <ostream>

#include "board/event_log.h"

namespace quorvel::sim {

class UnmodelledNotice {
 public:
  static constexpr std::size_t kMaxLines = 20;

  // Listens to `log` for the rest of its life unless `quiet`.
  UnmodelledNotice(EventLog& log, std::ostream& err, bool quiet);
  // The closing line with the counts (nothing when there were none, or when quiet).
  void finish() const;

 private:
  const EventLog& log_;
  std::ostream& err_;
  bool quiet_;
  std::size_t lines_ = 0;
};

}  // namespace quorvel::sim

#endif
