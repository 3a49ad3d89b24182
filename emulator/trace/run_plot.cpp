// Chart of a run (see run_plot.h): three stacked panels on one virtual-time axis, drawn by
// gnuplot from a script that carries its data inline, so that nothing but the PNG is left behind.
#include "trace/run_plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel::sim {

// Collects three series of (seconds, value) points as the run proceeds: input voltage from a
// sampling event that reschedules itself, readings parsed from finished UART lines, and levels of
// one pin. All of them pass through push(), which enforces the size limit and ignores points after
// finish(). script() turns the series into gnuplot text, and draw() writes that text to a
// temporary file and runs gnuplot on it as a child process. Call finish() first to fix the end of
// the time axis; otherwise it follows the scheduler's current time.
RunPlot::RunPlot(Scheduler& scheduler, const AnalogInputs& analog, PlotOptions options)
    : scheduler_(scheduler), analog_(analog), options_(std::move(options)) {
  sample_event_ = scheduler_.schedule_at(scheduler_.now(), [this] { sample(); });
}

RunPlot::~RunPlot() {
  // The pending callback holds this object's address, so it is cancelled even when finish() was
  // never called.
  if (sample_event_) {
    scheduler_.cancel(*sample_event_);
  }
}

void RunPlot::push(std::vector<Point>& series, Point point) {
  if (finished_) {
    return;
  }
  // A full series drops the new point and sets cut_, which adds a note to the chart title; the
  // other series go on recording.
  if (series.size() >= kMaxPoints) {
    cut_ = true;
    return;
  }
  series.push_back(point);
}

void RunPlot::sample() {
  sample_event_.reset();
  const double t = scheduler_.seconds_at(scheduler_.now());
  push(input_, {t, analog_.volts(options_.analog_input, t)});
  if (finished_ || input_.size() >= kMaxPoints) {
    return;
  }
  // At least one cycle ahead, so that a tiny interval cannot keep the scheduler at the same cycle.
  const Cycles step =
      std::max<Cycles>(1, scheduler_.cycles_for_seconds(options_.analog_interval_seconds));
  sample_event_ = scheduler_.schedule_at(scheduler_.now() + step, [this] { sample(); });
}

void RunPlot::pin_changed(char port, unsigned pin, bool high) {
  if (port == options_.pin.port && pin == options_.pin.pin) {
    push(pin_, {scheduler_.seconds_at(scheduler_.now()), high ? 1.0 : 0.0});
  }
}

void RunPlot::uart_tx(unsigned uart, std::uint8_t byte) {
  if (uart != options_.uart) {
    return;
  }
  const double t = scheduler_.seconds_at(scheduler_.now());
  if (auto line = lines_.push(byte)) {
    // Lines that are not a bare integer, such as text messages, add no point.
    if (auto reading = ParseReading(line->text)) {
      push(readings_, {t, static_cast<double>(*reading)});
    }
  }
}

void RunPlot::finish() {
  if (finished_) {
    return;
  }
  // Frozen here, so a chart drawn later still ends where recording stopped, even if the scheduler
  // has moved on.
  end_seconds_ = scheduler_.seconds_at(scheduler_.now());
  finished_ = true;
  if (sample_event_) {
    scheduler_.cancel(*sample_event_);
    sample_event_.reset();
  }
}

std::string RunPlot::script(const std::string& png_path) const {
  const double end = finished_ ? end_seconds_ : scheduler_.seconds_at(scheduler_.now());
  std::ostringstream s;
  // The default of six digits would print 1234.567 s as 1234.57 and merge neighbouring points of
  // the 1 ms grid.
  s.precision(9);
  auto block = [&s](const char* name, const std::vector<Point>& points) {
    s << '$' << name << " << EOD\n";
    for (const auto& p : points) {
      s << p.seconds << ' ' << p.value << '\n';
    }
    s << "EOD\n";
  };
  block("input", input_);
  block("readings", readings_);
  // The pin as steps from time 0 (undriven shown as no line) to the end of the run.
  std::vector<Point> pin = pin_;
  // Works on a copy, so script() can be called again. A pin that last went high at 2 s in a 5 s
  // run gains the point (5, 1), without which its line would stop at 2 s.
  if (!pin.empty()) {
    pin.push_back({end, pin.back().value});
  }
  block("pin", pin);
  const std::string ain = "AIN" + std::to_string(options_.analog_input);
  const std::string pin_name = ToString(options_.pin);
  std::string png;
  for (const char c : png_path) {
    // The path stands inside a double-quoted gnuplot string, where a bare quote would end it and a
    // backslash would start an escape.
    if (c == '"' || c == '\\') {
      png.push_back('\\');
    }
    png.push_back(c);
  }
  // The threshold is in millivolts, so the voltage panel divides it: 2600 is drawn at 2.6 V there
  // and at 2600 in the readings panel. The lower bound on the x range keeps a run of zero length
  // from giving an empty axis. Readings and pin plot NaN when they have no points, so their panels
  // keep their place in the layout.
  s << "set terminal pngcairo size 1200,800 noenhanced font 'sans,10'\n"
    << "set output \"" << png << "\"\n"
    << "set multiplot layout 3,1 title \"" << options_.title
    << (cut_ ? " (recording cut at its size limit)" : "") << "\"\n"
    << "set xrange [0:" << std::max(end, 1e-6) << "]\n"
    << "set grid\nset lmargin 10\nset rmargin 4\nunset key\n"
    << "set ylabel '" << ain << " (V)'\nset yrange [-0.1:3.5]\n"
    << "plot $input using 1:2 with lines lw 2 lc rgb '#1f77b4' title '" << ain << " input', "
    << options_.threshold_mv / 1000.0 << " with lines dt 2 lc rgb '#888888' title 'threshold'\n"
    << "set key top left\nset ylabel 'reading (mV)'\nset yrange [-100:3400]\n"
    << "plot " << (readings_.empty() ? "NaN" : "$readings using 1:2")
    << " with points pt 7 ps 0.6 lc rgb '#d62728' title 'printed readings', "
    << options_.threshold_mv << " with lines dt 2 lc rgb '#888888' title '" << options_.threshold_mv
    << " mV'\n"
    << "unset key\nset ylabel '" << pin_name << "'\nset yrange [-0.2:1.2]\n"
    << "set ytics ('low' 0, 'high' 1)\nset xlabel 'virtual time (s)'\n"
    << "plot " << (pin.empty() ? "NaN" : "$pin using 1:2")
    << " with steps lw 2 lc rgb '#2ca02c' title '" << pin_name << "'\n"
    << "unset multiplot\n";
  return s.str();
}

std::optional<std::string> RunPlot::draw(const std::string& png_path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The process id keeps programs running at the same time from sharing one script file.
  const fs::path script_path =
      fs::temp_directory_path(ec) / ("quorvel-plot-" + std::to_string(::getpid()) + ".gp");
  {
    // The enclosing block closes the stream before the fork, so gnuplot finds the whole script on
    // disk.
    std::ofstream out(script_path);
    if (!out) {
      return "cannot write the gnuplot script " + script_path.string();
    }
    out << script(png_path);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    fs::remove(script_path, ec);
    return "cannot start gnuplot";
  }
  // execlp() returns only on failure. _exit() then ends the child without running the parent's
  // exit handlers or flushing its copied stdio buffers, and 127 tells the parent that gnuplot
  // could not be started.
  if (child == 0) {
    const std::string path = script_path.string();
    ::execlp("gnuplot", "gnuplot", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only after the wait, since gnuplot reads the script while it runs.
  fs::remove(script_path, ec);
  // The exit code has meaning only after a normal exit; death by a signal counts as a failure to
  // draw.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 127
               ? std::string("gnuplot is not installed (tools/bootstrap.sh installs gnuplot-nox)")
               : std::string("gnuplot failed to draw ") + png_path;
  }
  // Exit code 0 alone is not enough: a missing or zero-byte image is reported as an error too.
  if (!fs::exists(png_path, ec) || fs::file_size(png_path, ec) == 0) {
    return "gnuplot wrote no image at " + png_path;
  }
  return std::nullopt;
}

}  // namespace quorvel::sim
