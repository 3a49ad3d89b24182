// One stderr line per new unmodelled access, and the closing count (see unmodelled_notice.h).
#include "cli/unmodelled_notice.h"

#include <cstdio>
#include <string>

namespace quorvel::sim {

UnmodelledNotice::UnmodelledNotice(EventLog& log, std::ostream& err, bool quiet)
    : log_(log), err_(err), quiet_(quiet) {
  if (quiet_) {
    return;
  }
  // The hook captures this, so the notice must stay alive and in place while the log can call it.
  log.on_new_guest_error = [this](std::string_view source, const std::string& message,
                                  double seconds) {
    // Stops at kMaxLines + 1: errors 1 to 20 print, the 21st prints the closing hint, later ones
    // nothing.
    if (lines_ > kMaxLines) {
      return;
    }
    ++lines_;
    if (lines_ > kMaxLines) {
      err_ << "quorvel-sim: warning: more unmodelled accesses; --events PATH lists them all\n";
      return;
    }
    // Formatted apart so that the precision settings of err_ stay untouched.
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", seconds);
    err_ << "quorvel-sim: warning: " << source << ": " << message << " (first at " << at << " s)\n";
  };
}

void UnmodelledNotice::finish() const {
  // Totals come from the log, not lines_, so they include errors past the limit.
  if (quiet_ || log_.guest_errors() == 0) {
    return;
  }
  err_ << "quorvel-sim: " << log_.distinct_guest_errors()
       << " unmodelled register, field or peripheral use(s), " << log_.guest_errors()
       << " access(es) in all; the emulated board may differ from the chip there\n";
}

}  // namespace quorvel::sim
