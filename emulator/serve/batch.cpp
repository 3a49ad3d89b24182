// Gathers board events into page batches; see batch.h for the thinning and dropping rules.
// A reading (util/console_line.h) is stamped when its LF leaves the UART.
#include "serve/batch.h"

#include <algorithm>

namespace quorvel::sim::serve {

// Callbacks append console bytes, readings, PA4 edges and AIN3 samples under one mutex, and take()
// thins, encodes and clears them as one JSON batch. The line assembler, pin levels and last
// reading outlive a batch, so a line split between two batches still yields its reading.
// ThinSeries sets the first and last points aside and keeps up to two points from each equal time
// bucket between them.
Series ThinSeries(const Series& points, std::size_t budget) {
  if (points.size() <= budget || budget < 4) {
    return points;
  }
  // Two points per bucket plus both ends fit the budget: 400 gives 199 buckets and at most 400
  // points. Budgets below 4 returned early, since here they would give zero buckets or wrap
  // around.
  const std::size_t buckets = budget / 2 - 1;
  const double start = points.front().first;
  const double span = points.back().first - start;
  Series out;
  out.reserve(budget + 2);
  out.push_back(points.front());
  std::size_t i = 1;
  for (std::size_t b = 0; b < buckets && i + 1 < points.size(); ++b) {
    const double end = start + span * static_cast<double>(b + 1) / static_cast<double>(buckets);
    std::size_t lo = i;
    std::size_t hi = i;
    bool any = false;
    // The last bucket takes whatever is left, so rounding in end cannot lose a point.
    while (i + 1 < points.size() && (points[i].first <= end || b + 1 == buckets)) {
      if (!any || points[i].second < points[lo].second) {
        lo = i;
      }
      if (!any || points[i].second > points[hi].second) {
        hi = i;
      }
      any = true;
      ++i;
    }
    if (!any) {
      continue;
    }
    // The lower index goes first to keep time order.
    out.push_back(points[std::min(lo, hi)]);
    if (lo != hi) {
      out.push_back(points[std::max(lo, hi)]);
    }
  }
  out.push_back(points.back());
  return out;
}

void BatchBuilder::uart0_byte(double seconds, std::uint8_t byte) {
  const std::lock_guard lock(mutex_);
  console_.push_back(static_cast<char>(byte));
  const auto line = line_.push(byte);
  if (!line) {
    return;
  }
  // The last piece of a cut line has its own cut flag clear, so the previous piece's flag is saved
  // before being overwritten.
  const bool tail_of_cut_line = line_cut_;
  line_cut_ = line->cut;
  if (line->cut || tail_of_cut_line) {
    return;  // a piece of a line too long to be a reading
  }
  if (const auto reading = ParseReading(line->text)) {
    last_reading_ = *reading;
    readings_.emplace_back(seconds, static_cast<double>(last_reading_));
  }
}

void BatchBuilder::pin_changed(double seconds, char port, unsigned pin, bool high) {
  const std::lock_guard lock(mutex_);
  // Pins other than PA4 go to this map alone, so their changes do not make empty() false.
  pins_[std::string{'P', port} + std::to_string(pin)] = high;
  if (port != 'A' || pin != 4) {
    return;
  }
  pa4_ = high;
  pa4_edges_.emplace_back(seconds, high ? 1.0 : 0.0);
}

void BatchBuilder::ain_sample(double seconds, unsigned ain, double volts) {
  const std::lock_guard lock(mutex_);
  if (ain != 3) {
    return;
  }
  ain_.emplace_back(seconds, volts);
}

bool BatchBuilder::empty() const {
  const std::lock_guard lock(mutex_);
  return console_.empty() && readings_.empty() && pa4_edges_.empty() && ain_.empty();
}

namespace {

nlohmann::json SeriesJson(const Series& series) {
  // Starting from an array makes an empty series [] rather than null.
  auto out = nlohmann::json::array();
  for (const auto& [t, v] : series) {
    out.push_back({t, v});
  }
  return out;
}

// Each byte becomes the code point of the same number, which JSON carries losslessly.
std::string BytesAsCodePoints(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

nlohmann::json BatchBuilder::take() {
  const std::lock_guard lock(mutex_);
  std::string_view console = console_;
  std::size_t dropped = dropped_;
  std::size_t dropped_lines = 0;
  if (console.size() > limits_.console_bytes) {
    // Keep the newest bytes, starting at a line boundary so no line is shown half.
    std::size_t cut = console.size() - limits_.console_bytes;
    // Searching from cut - 1 keeps a line that begins exactly at the cut: with 16400 bytes and a
    // limit of 16384, an LF at index 15 leaves cut at 16. With no LF from there on, the whole text
    // is dropped.
    const std::size_t lf = console.find('\n', cut - 1);  // cut > 0 here
    cut = lf == std::string_view::npos ? console.size() : lf + 1;
    dropped += cut;
    dropped_lines = static_cast<std::size_t>(
        std::count(console.begin(), console.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
    console.remove_prefix(cut);
  }
  nlohmann::json batch = {
      {"console", BytesAsCodePoints(console)},
      {"dropped", dropped},
      {"dropped_lines", dropped_lines},
      {"readings", SeriesJson(ThinSeries(readings_, limits_.points_per_series))},
      {"pa4", SeriesJson(ThinSeries(pa4_edges_, limits_.points_per_series))},
      {"ain", SeriesJson(ThinSeries(ain_, limits_.points_per_series))},
  };
  // console is a view into console_, so clearing waits until the batch is built.
  console_.clear();
  dropped_ = 0;
  readings_.clear();
  pa4_edges_.clear();
  ain_.clear();
  return batch;
}

}  // namespace quorvel::sim::serve
