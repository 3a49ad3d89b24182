// quorvel-soak: a long run of the real image on the emulated board under the reading oracle,
// with an input that keeps crossing the threshold: a 600 s cycle of a slow noisy drift across
// 2600 mV, fast steps across it, full scale (and beyond) and ground (and below). It passes when
// the core never faults, no reading and no PA4 change is off the oracle, and the stack
// high-water mark after the first minute never moves. Prints virtual and wall time, readings
// checked, mismatches and the high-water mark.
//   usage: quorvel-soak IMAGE.elf [SECONDS] [REPORT_EVERY_SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "models/waveform.h"
#include "oracle/oracle_probe.h"

namespace {

using namespace quorvel::sim;

// The soak input: pieces of the waveform grammar laid out over one 600 s cycle.
class SoakInput final : public Waveform {
 public:
  static constexpr double kCycle = 600.0;

  SoakInput() {
    add(0, ParseWaveform("triangle:2.45:2.75:180+noise:0.003:1"));  // slow drift
    add(180, ParseWaveform("steps:2.55@0,2.65@1.7,2.55@3.4,2.65@5.1+noise:0.002:2"));
    add(187, ParseWaveform("steps:2.59@0,2.61@0.9,2.59@1.8,2.61@2.7,2.59@3.6+noise:0.001:3"));
    add(192, ParseWaveform("sine:2.6:0.3:0.7+noise:0.004:4"));  // fast swings
    add(220, ParseWaveform("3.3"));                             // full scale
    add(230, ParseWaveform("3.6+noise:0.05:5"));                // clamped above it
    add(240, ParseWaveform("0"));                               // ground
    add(300, ParseWaveform("-0.2+noise:0.05:6"));               // clamped below it
    add(330, ParseWaveform("ramp:0:2.5:120+noise:0.01:7"));     // slow rise, low
    add(450, ParseWaveform("triangle:0:2.4:30+noise:0.02:8"));
  }

  double volts(double seconds) const override {
    const double t =
        seconds - kCycle * static_cast<double>(static_cast<long long>(seconds / kCycle));
    const Piece* current = &pieces_.front();
    for (const Piece& piece : pieces_) {
      if (t >= piece.start) current = &piece;
    }
    return current->waveform->volts(t - current->start);
  }

 private:
  struct Piece {
    double start;
    std::unique_ptr<Waveform> waveform;
  };
  void add(double start, std::unique_ptr<Waveform> waveform) {
    pieces_.push_back({start, std::move(waveform)});
  }
  std::vector<Piece> pieces_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: quorvel-soak IMAGE.elf [SECONDS] [REPORT_EVERY_SECONDS]\n");
    return 2;
  }
  const double total = argc > 2 ? std::atof(argv[2]) : 86400.0;
  const double every = argc > 3 ? std::atof(argv[3]) : 3600.0;
  if (!(total > 60.0) || !(every > 0.0)) {
    std::fprintf(stderr, "quorvel-soak: SECONDS must exceed 60 and REPORT_EVERY be positive\n");
    return 2;
  }
  std::optional<ElfImage> image;
  try {
    image = ElfImage::Load(argv[1]);
  } catch (const ImageError& error) {
    std::fprintf(stderr, "quorvel-soak: %s\n", error.what());
    return 2;
  }
  Board board(*image);
  board.analog().set(3, std::make_unique<SoakInput>());
  OracleProbe probe(board.log(), board.machine().clock());
  std::uint64_t faults = 0;
  const auto previous = board.machine().on_fault;
  board.machine().on_fault = [&](const FaultEvent& event) {
    ++faults;
    if (previous) previous(event);
  };

  const auto wall_start = std::chrono::steady_clock::now();
  auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  board.machine().reset();
  StopReason stop = board.machine().run_until_seconds(60.0);
  const auto minute_mark = board.stack_high_water();
  for (double t = every; stop == StopReason::TimeLimit && t - every < total; t += every) {
    stop = board.machine().run_until_seconds(std::min(t, total));
    const OracleReport& so_far = probe.oracle().report();
    std::printf("soak: %9.0f s virtual, %7.1f s wall, %llu readings, %llu mismatches\n",
                board.machine().seconds(), wall(),
                static_cast<unsigned long long>(so_far.readings_checked),
                static_cast<unsigned long long>(so_far.mismatch_count));
    std::fflush(stdout);
    if (t >= total) break;
  }
  const OracleReport report = probe.finish();
  const auto end_mark = board.stack_high_water();
  const double seconds = board.machine().seconds();
  const double wall_seconds = wall();

  std::printf("soak: virtual time %.1f s (%.2f h), wall time %.1f s (%.1fx real time)\n", seconds,
              seconds / 3600.0, wall_seconds, wall_seconds > 0 ? seconds / wall_seconds : 0.0);
  std::printf("soak: %s\n", report.summary().c_str());
  for (const auto& m : report.mismatches) {
    std::printf("soak:   mismatch at %.6f s: %s\n", m.seconds, m.what.c_str());
  }
  std::printf("soak: faults %llu, run ended: %s\n", static_cast<unsigned long long>(faults),
              StopReasonName(stop));
  std::printf(
      "soak: stack high-water %u bytes after the first minute, %u bytes at the end "
      "(STACK region %u bytes)\n",
      minute_mark.value_or(0), end_mark.value_or(0),
      board.stack_region() ? board.stack_region()->second - board.stack_region()->first : 0u);
  const bool ok = report.ok() && faults == 0 && stop == StopReason::TimeLimit && minute_mark &&
                  end_mark == minute_mark && report.readings_checked > 0;
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
