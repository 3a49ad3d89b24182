// Records a run for a chart: the analog input voltage on a virtual-time grid, each reading the
// console prints (the time its LF left UART0), and the level of PA4; then draws them with gnuplot
// into a PNG, on one shared virtual-time axis with the threshold marked.
// Invariants: points are kept in time order; the recording stops growing at kMaxPoints per series
// (the chart then says it is cut); drawing never throws, it returns what went wrong.
#ifndef QUORVEL_EMULATOR_TRACE_RUN_PLOT_H
#define QUORVEL_EMULATOR_TRACE_RUN_PLOT_H

#include <optional>
#include <string>
#include <vector>

#include "seams/board_interfaces.h"
#include "trace/board_tracer.h"
#include "util/console_line.h"

namespace quorvel::sim {

struct PlotOptions {
  unsigned analog_input = 3;
  PinName pin{'A', 4};
  unsigned uart = 0;
  double analog_interval_seconds = 1e-3;
  double threshold_mv = 2600;
  std::string title = "quorvel on the emulated board";
};

class RunPlot final : public BoardEvents {
 public:
  static constexpr std::size_t kMaxPoints = 2'000'000;

  RunPlot(Scheduler& scheduler, const AnalogInputs& analog, PlotOptions options = {});
  RunPlot(const RunPlot&) = delete;
  RunPlot& operator=(const RunPlot&) = delete;
  ~RunPlot() override;

  void pin_changed(char port, unsigned pin, bool high) override;
  void uart_tx(unsigned uart, std::uint8_t byte) override;
  void adc_sample(unsigned, unsigned, double, bool, std::uint16_t) override {}

  // Stops recording at the current virtual time.
  void finish();
  // The gnuplot script that draws the chart into `png_path` (data inline).
  std::string script(const std::string& png_path) const;
  // Runs gnuplot; an error message, or nullopt when the PNG was written.
  std::optional<std::string> draw(const std::string& png_path) const;

  struct Point {
    double seconds;
    double value;
  };
  const std::vector<Point>& input() const { return input_; }
  const std::vector<Point>& readings() const { return readings_; }
  const std::vector<Point>& pin() const { return pin_; }

 private:
  void sample();
  void push(std::vector<Point>& series, Point point);

  Scheduler& scheduler_;
  const AnalogInputs& analog_;
  PlotOptions options_;
  LineAssembler lines_;
  std::vector<Point> input_, readings_, pin_;
  std::optional<Scheduler::EventId> sample_event_;
  bool cut_ = false;
  bool finished_ = false;
  double end_seconds_ = 0;
};

}  // namespace quorvel::sim

#endif
