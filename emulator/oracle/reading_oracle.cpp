// The oracle's bookkeeping: batches assembled from conversions and closed in order through a
// model of the handler's result buffer, UART0 bytes assembled into lines, the set of batches
// that may hold the next reading, and PA4 changes matched against the changes the readings
// predict, each within the pass that took its reading.
#include "oracle/reading_oracle.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace quorvel::sim {
namespace {

constexpr std::size_t kKeptMismatches = 20;
// Virtual times are doubles of seconds; two stamps of the same cycle agree far better than this.
constexpr double kTimeSlack = 1e-9;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", seconds);
  return text;
}

}  // namespace

std::uint32_t MillivoltsOf(std::uint32_t code, const ControllerRules& rules) {
  return (code * rules.full_scale_mv) >> rules.code_bits;
}

std::string OracleReport::summary() const {
  std::string text = "oracle: " + std::to_string(readings_checked) + " readings checked (" +
                     std::to_string(ambiguous) + " with two candidate batches), " +
                     std::to_string(pa4_checked) + " PA4 changes, " +
                     std::to_string(holds_checked) + " holds, " + std::to_string(batches) +
                     " batches (" + std::to_string(batches_discarded) + " discarded), " +
                     std::to_string(mismatch_count) + " mismatches";
  if (!mismatches.empty()) {
    text += "; first at " + Seconds(mismatches.front().seconds) + ": " + mismatches.front().what;
  }
  return text;
}

ReadingOracle::ReadingOracle(ControllerRules rules)
    : rules_(std::move(rules)), buffer_(rules_.batch_size, 0) {}

void ReadingOracle::mismatch(double seconds, std::string what) {
  ++report_.mismatch_count;
  if (report_.mismatches.size() < kKeptMismatches) {
    report_.mismatches.push_back({seconds, std::move(what)});
  }
}

ReadingOracle::Batch* ReadingOracle::batch(std::uint64_t index) {
  if (batches_.empty() || index < batches_.front().index || index > batches_.back().index) {
    return nullptr;
  }
  return &batches_[static_cast<std::size_t>(index - batches_.front().index)];
}

void ReadingOracle::adc_sample(double seconds, std::uint16_t code) {
  if (filling_.empty()) {
    filling_start_ = seconds;
    // A new trigger: the handler has long since drained the previous batch.
    close_batches();
    if (missing_reading(seconds)) {
      candidates_ = {next_batch_index_ - 1, next_batch_index_};
      low_from_batch_.reset();
      expected_.clear();
    }
  }
  filling_.push_back(code);
  if (filling_.size() < rules_.batch_size) {
    return;
  }
  Batch done;
  done.index = next_batch_index_++;
  done.start = filling_start_;
  done.end = seconds;
  done.codes = std::move(filling_);
  done.delivered = rules_.batch_size;
  filling_.clear();
  batches_.push_back(std::move(done));
  ++report_.batches;
  if (!first_batch_start_) {
    first_batch_start_ = batches_.back().start;
  }
  trim();
}

void ReadingOracle::batch_delivered(unsigned words) {
  if (!batches_.empty() && !batches_.back().closed) {
    batches_.back().delivered = std::min(words, rules_.batch_size);
  }
}

// Closes every complete batch in order: its codes go through the handler's buffer (only the
// entries the FIFO delivered are refreshed), and the buffer's eight entries make its sum.
void ReadingOracle::close_batches() {
  for (Batch& open : batches_) {
    if (open.closed) {
      continue;
    }
    for (unsigned i = 0; i < open.delivered && i < open.codes.size(); ++i) {
      buffer_[i] = open.codes[i];
    }
    std::uint32_t sum = 0;
    for (const std::uint32_t word : buffer_) {
      sum += MillivoltsOf(word, rules_);
    }
    open.sum_mv = sum;
    open.reading = static_cast<long>(sum >> rules_.average_shift);
    open.closed = true;
  }
}

void ReadingOracle::uart_byte(double seconds, std::uint8_t byte) {
  saw_byte_ = true;
  if (line_.at_line_start()) {
    line_first_byte_ = seconds;
  }
  auto line = line_.push(byte);
  if (!line) {
    return;
  }
  if (line->cut) {
    mismatch(seconds, "line '" + line->text.substr(0, 40) + "...' is longer than " +
                          std::to_string(LineAssembler::kMaxLine) + " bytes");
  } else if (!line->crlf) {
    mismatch(seconds, "line '" + line->text + "' ends in LF without CR");
  }
  reading_line(seconds, line_first_byte_, line->text);
}

void ReadingOracle::uart_line(double seconds, const std::string& text) {
  saw_byte_ = true;
  reading_line(seconds, seconds, text);
}

void ReadingOracle::reading_line(double seconds, double first_byte_seconds,
                                 const std::string& text) {
  last_line_seconds_ = seconds;
  if (banner_lines_ < rules_.banner.size()) {
    const std::string& want = rules_.banner[banner_lines_++];
    if (text != want) {
      mismatch(seconds, "banner line " + std::to_string(banner_lines_) + " is '" + text +
                            "', expected '" + want + "'");
    }
    report_.banner_seen = banner_lines_ == rules_.banner.size();
    return;
  }
  const auto value = ParseReading(text);
  if (!value) {
    mismatch(seconds, "line '" + text + "' is not a reading");
    return;
  }
  match_reading(seconds, first_byte_seconds, *value);
}

void ReadingOracle::match_reading(double seconds, double first_byte_seconds, long value) {
  close_batches();
  // A candidate batch can hold this reading only if it completed, and the next trigger (after
  // which the loop reads `sum`) came, before the line's first byte had left, and not so long
  // before that the line would have been out already. The second bound keeps the candidates few
  // when equal readings leave the path ambiguous for a long time.
  std::vector<std::uint64_t> valid;
  std::vector<std::uint64_t> matches;
  for (const std::uint64_t c : candidates_) {
    const Batch* b = batch(c);
    const Batch* next = batch(c + 1);
    const bool next_started = next != nullptr || (next_batch_index_ == c + 1 && !filling_.empty());
    const double next_start = next != nullptr ? next->start : filling_start_;
    if (b == nullptr || !b->closed || !next_started ||
        next_start > first_byte_seconds + kTimeSlack || b->end > first_byte_seconds ||
        first_byte_seconds - next_start > rules_.print_latency_seconds) {
      continue;
    }
    valid.push_back(c);
    if (b->reading == value) {
      matches.push_back(c);
    }
  }
  ++report_.readings_checked;
  if (matches.empty()) {
    if (valid.empty()) {
      mismatch(seconds, "reading " + std::to_string(value) +
                            " before any batch could have been read for it");
      matches.push_back(*candidates_.begin());
    } else {
      std::string predicted;
      for (const std::uint64_t c : valid) {
        predicted += (predicted.empty() ? "" : " or ") + std::to_string(batch(c)->reading) +
                     " (batch " + std::to_string(c) + ")";
      }
      mismatch(seconds, "reading " + std::to_string(value) + ", expected " + predicted);
      matches = valid;
    }
  } else if (matches.size() > 1) {
    ++report_.ambiguous;
  }
  const std::uint64_t first = matches.front();
  const std::uint64_t last = matches.back();

  // After a low reading the next one comes from the batch two on, triggered after the hold.
  if (low_from_batch_) {
    const Batch* discarded = batch(*low_from_batch_ + 1);
    const Batch* read = batch(*low_from_batch_ + 2);
    if (discarded != nullptr && read != nullptr) {
      ++report_.holds_checked;
      const double hold = read->start - discarded->start;
      if (hold + kTimeSlack < rules_.hold_seconds) {
        mismatch(seconds, "the hold after the low reading of batch " +
                              std::to_string(*low_from_batch_) + " lasted " + Seconds(hold));
      }
    }
  }
  // Informational: on an ambiguous path the later batch is counted as read, which is what the
  // firmware does whenever printing outlasts a batch (the usual case above the threshold).
  if (last_read_batch_ && last > *last_read_batch_) {
    report_.batches_discarded += last - *last_read_batch_ - 1;
  }
  last_read_batch_ = last;

  const bool high = value > rules_.threshold_mv;
  if (high != level_high_) {
    expected_.push_back({high, first + 1, last + 2, seconds});
  }
  level_high_ = high;
  std::set<std::uint64_t> next;
  for (const std::uint64_t c : matches) {
    next.insert(c + 2);
    if (high || rules_.late_interrupts) {
      next.insert(c + 1);
    }
  }
  candidates_ = std::move(next);
  low_from_batch_ = high || matches.size() != 1 ? std::nullopt : std::optional(first);
  match_pa4(seconds);
  trim();
}

void ReadingOracle::pa4_changed(double seconds, bool high) {
  if (high == observed_level_) {
    return;  // a report of the level it already had is no change
  }
  observed_level_ = high;
  observed_.push_back({seconds, high});
  match_pa4(seconds);
}

void ReadingOracle::match_pa4(double now) {
  auto start_of = [this](std::uint64_t index) -> std::optional<double> {
    if (const Batch* b = batch(index)) {
      return b->start;
    }
    if (index == next_batch_index_ && !filling_.empty()) {
      return filling_start_;
    }
    return std::nullopt;
  };
  while (!observed_.empty() && !expected_.empty()) {
    const ObservedChange o = observed_.front();
    const ExpectedChange& e = expected_.front();
    const double lo = start_of(e.after_batch).value_or(std::numeric_limits<double>::infinity());
    const double hi = start_of(e.before_batch).value_or(std::numeric_limits<double>::infinity());
    const std::string level = e.high ? "high" : "low";
    if (o.high != e.high) {
      mismatch(o.seconds, std::string("PA4 went ") + (o.high ? "high" : "low") +
                              ", expected it to go " + level);
      observed_.pop_front();
    } else if (o.seconds + kTimeSlack < lo) {
      mismatch(o.seconds, "PA4 went " + level + " before the pass of the reading at " +
                              Seconds(e.line_seconds) + " began");
      observed_.pop_front();
    } else if (o.seconds > hi + kTimeSlack) {
      mismatch(hi, "PA4 did not go " + level + " in the pass of the reading at " +
                       Seconds(e.line_seconds));
      expected_.pop_front();
    } else {
      ++report_.pa4_checked;
      observed_.pop_front();
      expected_.pop_front();
    }
  }
  // A predicted change whose pass is over without it is missing.
  while (!expected_.empty()) {
    const auto hi = start_of(expected_.front().before_batch);
    if (!hi || *hi > now) {
      break;
    }
    mismatch(*hi, std::string("PA4 did not go ") + (expected_.front().high ? "high" : "low") +
                      " in the pass of the reading at " + Seconds(expected_.front().line_seconds));
    expected_.pop_front();
  }
  // A change that no reading has explained although any reading of its pass would be out.
  while (expected_.empty() && !observed_.empty() &&
         observed_.front().seconds + rules_.print_latency_seconds < now) {
    mismatch(observed_.front().seconds, std::string("PA4 went ") +
                                            (observed_.front().high ? "high" : "low") +
                                            " with no reading that calls for it");
    observed_.pop_front();
  }
}

void ReadingOracle::trim() {
  std::uint64_t keep = *candidates_.begin();
  keep = keep > 0 ? keep - 1 : 0;
  if (low_from_batch_) {
    keep = std::min(keep, *low_from_batch_ + 1);
  }
  if (!expected_.empty()) {
    keep = std::min(keep, expected_.front().after_batch);
  }
  while (!batches_.empty() && batches_.front().index < keep && batches_.front().closed) {
    batches_.pop_front();
  }
}

// A reading must follow each batch that was read; when the latest batch that could still hold
// the next reading was read so long ago that its line should be out, it is missing.
bool ReadingOracle::missing_reading(double seconds) {
  const std::uint64_t latest = *candidates_.rbegin();
  if (const Batch* after = batch(latest + 1);
      after != nullptr && seconds - after->start > rules_.print_latency_seconds) {
    mismatch(after->start, "no reading line for batch " + std::to_string(latest) + " (read at " +
                               Seconds(after->start) + ")");
    return true;
  }
  return false;
}

OracleReport ReadingOracle::finish(double seconds) {
  close_batches();
  missing_reading(seconds);
  match_pa4(seconds);
  // The banner goes out before the first trigger; its last bytes may still be in the FIFO.
  if (!report_.banner_seen && first_batch_start_) {
    if (seconds - *first_batch_start_ > rules_.print_latency_seconds) {
      mismatch(seconds, saw_byte_ ? "the banner is incomplete" : "the console is silent");
    }
  }
  return report_;
}

}  // namespace quorvel::sim
