// Waveform kinds and the parser of their text form. Numbers are parsed with from_chars (no
// locale), must be finite, and every field must be used up; errors quote the description and name
// the field.
#include "models/waveform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "util/input_file.h"

namespace quorvel::sim {

namespace {

// The result is a view into the caller's text, so it must not outlive it. Text of nothing but
// whitespace gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Empty parts are kept, so "1,,2" gives three parts and empty text gives one empty part. The
// result therefore has at least one element, and callers may read the first without a check.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    // Without a further separator the length is npos, which substr cuts to the rest of the text.
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

// A finite number, or nothing when `text` is not exactly one.
std::optional<double> ToNumber(std::string_view text) {
  text = Trim(text);
  // from_chars does not accept a leading plus sign, so "+3.3" has to lose it first.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "1.5V" is caught by ptr != end. It
  // also parses "inf" and "nan", which isfinite turns away, so they never reach the waveform
  // arithmetic.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Carries the description through the parsers so that each error can quote it. It keeps only a
// view: the description must outlive the Context, which holds while both live within one parse
// call.
class Context {
 public:
  explicit Context(std::string_view description) : description_(description) {}

  WaveformError error(const std::string& what) const {
    return WaveformError("waveform '" + std::string(description_) + "': " + what);
  }
  [[noreturn]] void fail(const std::string& what) const { throw error(what); }

  double number(std::string_view text, std::string_view field) const {
    const auto value = ToNumber(text);
    if (!value) {
      fail(std::string(field) + " '" + std::string(Trim(text)) + "' is not a number");
    }
    return *value;
  }

 private:
  std::string_view description_;
};

class Constant final : public Waveform {
 public:
  explicit Constant(double volts) : volts_(volts) {}
  double volts(double /*seconds*/) const override { return volts_; }

 private:
  double volts_;
};

// Piecewise linear through (time, volts) points, the end values held outside them. With
// `step`, each value holds until the next point instead, and before the first point it is 0 V.
class Points final : public Waveform {
 public:
  struct Point {
    double t;
    double v;
  };
  Points(std::vector<Point> points, bool step) : points_(std::move(points)), step_(step) {}

  double volts(double seconds) const override {
    // Finds the first point strictly later than the sample, so a sample exactly on a point's time
    // already belongs to that point. There must be at least one point, since front() is read
    // unchecked; the parsers see to that.
    const auto after = std::upper_bound(points_.begin(), points_.end(), seconds,
                                        [](double t, const Point& p) { return t < p.t; });
    if (after == points_.begin()) {
      return step_ ? 0.0 : points_.front().v;
    }
    const Point& a = *(after - 1);
    if (step_ || after == points_.end()) {
      return a.v;
    }
    const Point& b = *after;
    // With points (0 s, 0 V) and (2 s, 4 V), a sample at 0.5 s gives 0 + 4 * 0.5 / 2 = 1 V. The
    // divisor cannot be 0 because times strictly increase.
    return a.v + (b.v - a.v) * (seconds - a.t) / (b.t - a.t);
  }

 private:
  std::vector<Point> points_;  // strictly increasing times
  bool step_;
};

// Starts at low at time 0, reaches high after half a period and is back at low after a full one.
// The period must not be 0, which ParseBase ensures.
class Triangle final : public Waveform {
 public:
  Triangle(double low, double high, double period) : low_(low), high_(high), period_(period) {}
  double volts(double seconds) const override {
    // fmod keeps the sign of its first argument, so a time before 0 gives a negative phase, moved
    // up by one period below. With period 4, -1 s gives -0.25, then 0.75, the same point as 3 s.
    double phase = std::fmod(seconds / period_, 1.0);
    if (phase < 0) {
      phase += 1.0;
    }
    const double rise = phase < 0.5 ? phase * 2.0 : (1.0 - phase) * 2.0;
    return low_ + (high_ - low_) * rise;
  }

 private:
  double low_;
  double high_;
  double period_;
};

class Sine final : public Waveform {
 public:
  Sine(double mid, double amplitude, double hz) : mid_(mid), amplitude_(amplitude), hz_(hz) {}
  double volts(double seconds) const override {
    return mid_ + amplitude_ * std::sin(2.0 * std::numbers::pi * hz_ * seconds);
  }

 private:
  double mid_;
  double amplitude_;
  double hz_;
};

// Counter-based generator: a SplitMix64 finaliser of (seed, sample time in ns, draw).
std::uint64_t Mix(std::uint64_t x) {
  // Unsigned arithmetic wraps modulo 2^64, which the mixing relies on. Changing a constant or a
  // shift changes the noise that every seed produces.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in (0, 1], never 0, so that the logarithm below is finite.
double Uniform(std::uint64_t bits) {
  // The shift leaves 53 bits, as many as a double holds exactly. Adding 1 gives 1 to 2^53, and the
  // scale by 2^-53 makes that 2^-53 to 1.
  return (static_cast<double>(bits >> 11) + 1.0) * (1.0 / 9007199254740992.0);
}

// Adds Gaussian noise with standard deviation sigma to the waveform it owns. No generator state is
// kept between calls, so a sample depends only on the seed and its time, whatever the order or
// number of the calls.
class Noisy final : public Waveform {
 public:
  Noisy(std::unique_ptr<Waveform> base, double sigma, std::uint64_t seed)
      : base_(std::move(base)), sigma_(sigma), seed_(seed) {}

  double volts(double seconds) const override {
    // Times that round to the same nanosecond get the same noise, though the base is still read at
    // the exact time.
    const auto ns = static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    const std::uint64_t key = Mix(seed_ ^ Mix(ns));
    // Two separate draws from one key feed the Box-Muller transform below, which needs independent
    // uniform values; the XOR constant sets the second draw apart.
    const double u1 = Uniform(Mix(key));
    const double u2 = Uniform(Mix(key ^ 0xD1B54A32D192ED03ull));
    const double gauss = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    return base_->volts(seconds) + sigma_ * gauss;
  }

 private:
  std::unique_ptr<Waveform> base_;
  double sigma_;
  std::uint64_t seed_;
};

// Checks the count so that callers can index the fields directly. Empty fields count too: "0::5"
// passes here as three and fails later, when the middle one is read as a number.
std::vector<std::string_view> Fields(const Context& ctx, std::string_view kind,
                                     std::string_view body, std::size_t count,
                                     std::string_view usage) {
  auto fields = Split(body, ':');
  if (fields.size() != count) {
    ctx.fail(std::string(kind) + " needs " + std::string(usage));
  }
  return fields;
}

std::unique_ptr<Waveform> ParseSteps(const Context& ctx, std::string_view body) {
  std::vector<Points::Point> points;
  for (std::string_view pair : Split(body, ',')) {
    const auto at = pair.find('@');
    if (at == std::string_view::npos || pair.find('@', at + 1) != std::string_view::npos) {
      ctx.fail("step '" + std::string(Trim(pair)) + "' is not VOLTS@SECONDS");
    }
    const double v = ctx.number(pair.substr(0, at), "step volts");
    const double t = ctx.number(pair.substr(at + 1), "step time");
    if (!points.empty() && t <= points.back().t) {
      ctx.fail("step times must increase (" + std::string(Trim(pair.substr(at + 1))) + " after " +
               std::to_string(points.back().t) + ")");
    }
    // The text has volts first, but a Point has time first.
    points.push_back({t, v});
  }
  return std::make_unique<Points>(std::move(points), true);
}

// Rows "time,volts" from `in`. Messages name the line but never quote it: the file may be one
// the user could not read themselves.
std::unique_ptr<Waveform> ParseCsvRows(const Context& ctx, std::istream& in,
                                       std::string_view source) {
  std::vector<Points::Point> points;
  std::string line;
  unsigned number = 0;
  bool first_content = true;
  while (std::getline(in, line)) {
    // Blank lines are counted before they are skipped, so the number in a message matches the line
    // in the file.
    ++number;
    const std::string_view row = Trim(line);
    if (row.empty()) {
      continue;
    }
    const auto cells = Split(row, ',');
    const bool numeric = cells.size() == 2 && ToNumber(cells[0]) && ToNumber(cells[1]);
    // Only the first non-blank row can be a header, and only if its first cell is not a number.
    // "time,volts" is skipped, whereas "0,abc" is taken as a faulty data row and reported.
    if (!numeric && first_content && !ToNumber(cells[0])) {
      first_content = false;  // a header line
      continue;
    }
    first_content = false;
    const std::string where = "csv line " + std::to_string(number);
    if (cells.size() != 2) {
      ctx.fail(where + ": expected 'time,volts', got " + std::to_string(cells.size()) +
               (cells.size() == 1 ? " cell" : " cells"));
    }
    const auto t = ToNumber(cells[0]);
    const auto v = ToNumber(cells[1]);
    if (!t || !v) {
      // If both cells are bad, the time cell is the one named.
      ctx.fail(where + ": the " + (t ? "volts" : "time") + " cell is not a number");
    }
    if (!points.empty() && *t <= points.back().t) {
      ctx.fail(where + ": the time does not increase");
    }
    points.push_back({*t, *v});
  }
  if (points.empty()) {
    ctx.fail(std::string(source) + " has no rows");
  }
  return std::make_unique<Points>(std::move(points), false);
}

std::unique_ptr<Waveform> ParseCsv(const Context& ctx, std::string_view path) {
  if (Trim(path).empty()) {
    ctx.fail("csv needs a file path");
  }
  // RefuseInputFile gives a reason when the file is not to be read, and it is asked before the
  // file is opened.
  if (const auto refused = RefuseInputFile(std::string(path))) {
    ctx.fail("csv file '" + std::string(path) + "' " + *refused);
  }
  std::ifstream in{std::string(path)};
  if (!in) {
    ctx.fail("cannot open csv file '" + std::string(path) + "'");
  }
  return ParseCsvRows(ctx, in, "csv file '" + std::string(path) + "'");
}

std::unique_ptr<Waveform> ParseBase(const Context& ctx, std::string_view text) {
  // Only the first colon separates the kind, so a csv path may itself contain colons.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (text.empty()) {
      ctx.fail("empty");
    }
    const auto value = ToNumber(text);
    if (!value) {
      ctx.fail("'" + std::string(text) +
               "' is neither volts nor one of steps:, ramp:, triangle:, sine:, csv:");
    }
    return std::make_unique<Constant>(*value);
  }
  const std::string_view kind = text.substr(0, colon);
  const std::string_view body = text.substr(colon + 1);
  if (kind == "steps") {
    return ParseSteps(ctx, body);
  }
  if (kind == "ramp") {
    const auto f = Fields(ctx, kind, body, 3, "V0:V1:SECONDS");
    const double v0 = ctx.number(f[0], "ramp V0");
    const double v1 = ctx.number(f[1], "ramp V1");
    const double seconds = ctx.number(f[2], "ramp SECONDS");
    if (seconds <= 0) {
      ctx.fail("ramp SECONDS must be above 0");
    }
    // Two points make the ramp: V0 is held before 0 s and V1 after SECONDS. "ramp:0:3:2" gives 1.5
    // V at 1 s. SECONDS above 0 keeps the two times strictly increasing.
    return std::make_unique<Points>(std::vector<Points::Point>{{0.0, v0}, {seconds, v1}}, false);
  }
  if (kind == "triangle") {
    const auto f = Fields(ctx, kind, body, 3, "LOW:HIGH:PERIOD");
    const double low = ctx.number(f[0], "triangle LOW");
    const double high = ctx.number(f[1], "triangle HIGH");
    const double period = ctx.number(f[2], "triangle PERIOD");
    if (period <= 0) {
      ctx.fail("triangle PERIOD must be above 0");
    }
    return std::make_unique<Triangle>(low, high, period);
  }
  if (kind == "sine") {
    const auto f = Fields(ctx, kind, body, 3, "MID:AMPLITUDE:HZ");
    const double mid = ctx.number(f[0], "sine MID");
    const double amplitude = ctx.number(f[1], "sine AMPLITUDE");
    const double hz = ctx.number(f[2], "sine HZ");
    if (hz < 0) {
      ctx.fail("sine HZ must not be negative");
    }
    return std::make_unique<Sine>(mid, amplitude, hz);
  }
  if (kind == "csv") {
    return ParseCsv(ctx, body);
  }
  throw ctx.error("unknown kind '" + std::string(kind) + "'");
}

}  // namespace

// Goes through the same row parser as a csv file, so the header, number and ordering rules are
// identical.
std::unique_ptr<Waveform> ParseCsvWaveform(std::string_view content) {
  const Context ctx("csv data");
  std::istringstream in{std::string(content)};
  return ParseCsvRows(ctx, in, "the csv data");
}

// Cuts off the noise suffix, parses what is left as the base and wraps it if there was a suffix.
// "1.5+noise:0.01:7" becomes a constant 1.5 V with sigma 0.01 and seed 7.
std::unique_ptr<Waveform> ParseWaveform(std::string_view description) {
  const Context ctx(description);
  std::string_view text = Trim(description);
  std::optional<std::string_view> noise;
  constexpr std::string_view kNoise = "+noise";
  // The last suffix is the one split off, so noise cannot be stacked: an earlier one stays in the
  // base text and fails there. At position 0 there is no base to add noise to, and ParseBase
  // rejects the whole text.
  if (const auto at = text.rfind(kNoise); at != std::string_view::npos && at > 0) {
    noise = text.substr(at + kNoise.size());
    text = Trim(text.substr(0, at));
  }
  // The base is parsed before the suffix is checked, so when both are wrong the error is about the
  // base.
  auto base = ParseBase(ctx, text);
  if (!noise) {
    return base;
  }
  if (noise->empty() || noise->front() != ':') {
    ctx.fail("noise needs SIGMA_VOLTS[:SEED]");
  }
  const auto f = Split(noise->substr(1), ':');
  if (f.size() > 2) {
    ctx.fail("noise needs SIGMA_VOLTS[:SEED]");
  }
  const double sigma = ctx.number(f[0], "noise SIGMA_VOLTS");
  if (sigma < 0) {
    ctx.fail("noise SIGMA_VOLTS must not be negative");
  }
  // Without a SEED the noise uses 0 and is just as repeatable as with an explicit one.
  std::uint64_t seed = 0;
  if (f.size() == 2) {
    const std::string_view s = Trim(f[1]);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), seed);
    // A minus sign, a fraction or a value beyond 64 bits is an error rather than being wrapped or
    // cut short.
    if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size()) {
      ctx.fail("noise SEED '" + std::string(s) + "' is not an unsigned integer");
    }
  }
  return std::make_unique<Noisy>(std::move(base), sigma, seed);
}

}  // namespace quorvel::sim
