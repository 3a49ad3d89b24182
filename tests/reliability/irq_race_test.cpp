// Fault: the sequencer-0 interrupt arrives at every instruction between the control loop's read
// of `sum` and its reset of `flag` and `sum`. The batch triggered in the first reading pass
// completes as usual, but its interrupt line is held back (IrqHold) and handed to the core N
// cycles after the read, for every N across the window, with the core running one instruction
// per block so that the interrupt can land between any two instructions (busy-wait loop bodies
// excepted: they run whole, and the interrupt lands between iterations). Whatever N, the batch
// must be discarded whole or become the next reading whole: never half of each, never lost
// with flag set, never added to the next batch. Every run is also checked by the oracle.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "faults/irq_hold.h"
#include "models/waveform.h"
#include "oracle/oracle_probe.h"

namespace quorvel::sim {
namespace {

constexpr unsigned kAdc0Ss0Irq = 14;

// What one run with the interrupt released `delay` cycles after the read of `sum` did.
struct RaceRun {
  std::optional<Cycles> read_cycle;          // the loop's read of sum (first reading pass)
  std::optional<Cycles> reset_cycle;         // the loop's store of 0 to sum right after it
  std::optional<std::uint64_t> released_at;  // instruction count when the line was handed over
  std::vector<std::uint16_t> codes;          // ADC0 AIN3 conversions
  std::vector<long> readings;                // reading lines after the banner
  std::vector<Cycles> boundaries;            // dry run: thread-mode instruction boundaries from
                                             // the read to the reset, as cycles after the read
  OracleReport oracle;
};

struct Hooks {
  Machine* machine = nullptr;
  IrqHold* hold = nullptr;
  RaceRun* run = nullptr;
  Cycles delay = 0;
  bool record = false;  // the dry run: hold the line to the end, note every boundary
  std::uint32_t sum = 0;
  bool steps_done = false;
};

bool ThreadMode(const Machine& machine) {
  return (const_cast<Machine&>(machine).cpu().reg(UC_ARM_REG_IPSR) & 0x1FFu) == 0;
}

// Once the reset has run and the interrupt has been handed over, nothing more needs single
// instructions: the rest of the run goes at full speed.
void StepsDone(Hooks& h) {
  if (h.run->reset_cycle && (h.run->released_at || h.record)) {
    h.machine->set_instruction_steps(false);
    h.steps_done = true;
  }
}

void OnSumRead(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
  auto& h = *static_cast<Hooks*>(user);
  if (h.run->read_cycle || !ThreadMode(*h.machine)) {
    return;
  }
  h.run->read_cycle = h.machine->cycles();
  h.hold->hold();
  if (h.record) {
    return;
  }
  h.machine->clock().schedule_at(*h.run->read_cycle + h.delay, [&h] {
    h.run->released_at = h.machine->instructions();
    h.hold->release();
    StepsDone(h);
  });
}

// Dry run, one instruction per block: each thread-mode instruction between the read and the
// reset starts at a block boundary, one cycle before the count it runs with.
void OnInstruction(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
  auto& h = *static_cast<Hooks*>(user);
  if (h.record && h.run->read_cycle && !h.run->reset_cycle && ThreadMode(*h.machine)) {
    h.run->boundaries.push_back(h.machine->cycles() - 1 - *h.run->read_cycle);
  }
}

void OnSumWrite(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t value, void* user) {
  auto& h = *static_cast<Hooks*>(user);
  if (h.run->read_cycle && !h.run->reset_cycle && value == 0 && ThreadMode(*h.machine)) {
    h.run->reset_cycle = h.machine->cycles();
    StepsDone(h);
  }
}

// One run; `delay` empty: the dry run, with the line held to the end of the run.
RaceRun RunRace(const std::string& input, double seconds, std::optional<Cycles> delay) {
  const ElfImage image = ElfImage::Load(QUORVEL_FIRMWARE_ELF_PATH);
  const auto sum = image.find_symbol("sum");
  EXPECT_TRUE(sum) << "the image has no symbol 'sum'";
  IrqHold hold(kAdc0Ss0Irq);
  BoardOptions options;
  options.wrap_interrupts = [&hold](InterruptSink& core) -> InterruptSink& {
    return hold.wrap(core);
  };
  Board board(image, options);
  board.analog().set(3, ParseWaveform(input));
  RaceRun run;
  Hooks hooks{&board.machine(),       &hold, &run, delay.value_or(0), !delay,
              sum ? sum->address : 0, false};
  board.machine().cpu().add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&OnSumRead), &hooks,
                                 hooks.sum, hooks.sum + 3);
  board.machine().cpu().add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnSumWrite), &hooks,
                                 hooks.sum, hooks.sum + 3);
  if (!delay) {
    board.machine().cpu().add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), &hooks,
                                   kFlash.base, kFlash.base + kFlash.size - 1);
  }
  // One instruction per block from the first batch's interrupt on: the stretch that matters.
  hold.on_assert = [&board, &hooks] {
    if (!hooks.steps_done && !board.machine().instruction_steps()) {
      board.machine().set_instruction_steps(true);
    }
  };
  board.log().on_adc_sample = [&run](const AdcSample& s) {
    if (s.adc == 0 && s.ain == 3) run.codes.push_back(s.code);
  };
  unsigned lines = 0;
  board.log().on_uart_line = [&](const UartLine& line) {
    if (line.uart == 0 && ++lines > 3) run.readings.push_back(std::stol(line.text));
    if (run.readings.size() == 2 && delay) board.machine().request_stop();
  };
  ControllerRules rules;
  rules.late_interrupts = true;  // the held interrupt may come after the reset
  OracleProbe probe(board.log(), board.machine().clock(), rules);
  board.machine().reset();
  const StopReason stop = board.machine().run_until_seconds(seconds);
  EXPECT_TRUE(stop == StopReason::TimeLimit || stop == StopReason::Requested)
      << StopReasonName(stop);
  run.oracle = probe.finish();
  return run;
}

long BatchReading(const std::vector<std::uint16_t>& codes, std::size_t batch) {
  std::uint32_t sum = 0;
  for (std::size_t i = 8 * batch; i < 8 * batch + 8 && i < codes.size(); ++i) {
    sum += (static_cast<std::uint32_t>(codes[i]) * 3300u) >> 12;
  }
  return static_cast<long>(sum >> 3);
}

// Sweeps the release over `delays` and checks each run; returns how many distinct instruction
// boundaries the interrupt was handed over at.
std::size_t Sweep(const std::string& input, double seconds, const std::vector<Cycles>& delays,
                  Cycles window) {
  enum class Fate { Discarded, Kept, Either };
  std::map<std::uint64_t, Fate> fates;  // by instruction count at release
  for (const Cycles delay : delays) {
    const RaceRun run = RunRace(input, seconds, delay);
    const std::string where =
        input + ", delay " + std::to_string(delay) + " of " + std::to_string(window) + " cycles";
    EXPECT_TRUE(run.oracle.ok()) << where << ": " << run.oracle.summary();
    if (!run.released_at || run.readings.size() < 2 || run.codes.size() < 24) {
      ADD_FAILURE() << where << ": the run did not get to a second reading";
      continue;
    }
    // Batch 0 gave the first reading; batch 1 is the one whose interrupt was held.
    const long kept = BatchReading(run.codes, 1);
    const long discarded = BatchReading(run.codes, 2);
    const long second = run.readings[1];
    EXPECT_TRUE(second == kept || second == discarded)
        << where << ": second reading " << second << " is neither batch 1 (" << kept
        << ") nor batch 2 (" << discarded << ") whole";
    fates[*run.released_at] = kept == discarded ? Fate::Either
                              : second == kept  ? Fate::Kept
                                                : Fate::Discarded;
  }
  // Handed over early the batch is discarded by the reset; late, it is the next reading. One
  // switch from the first to the second, nothing in between.
  bool switched = false;
  for (const auto& [at, fate] : fates) {
    if (fate == Fate::Kept) {
      switched = true;
    } else if (fate == Fate::Discarded) {
      EXPECT_FALSE(switched) << input << ": discarded again after instruction " << at;
    }
  }
  EXPECT_TRUE(switched) << input << ": the batch was never kept, even when released last";
  return fates.size();
}

// Every instruction boundary of the dry run's window, two points inside each stretch that a
// skipped busy-wait loop covers, and the first cycles after the reset.
std::vector<Cycles> Delays(const RaceRun& dry, Cycles window) {
  std::vector<Cycles> delays;
  Cycles last = 0;
  for (const Cycles at : dry.boundaries) {
    if (!delays.empty() && at - last > 6) {
      delays.push_back(last + (at - last) / 3);
      delays.push_back(last + 2 * (at - last) / 3);
    }
    delays.push_back(at);
    last = at;
  }
  for (Cycles d = window + 1; d <= window + 8; ++d) delays.push_back(d);
  std::sort(delays.begin(), delays.end());
  delays.erase(std::unique(delays.begin(), delays.end()), delays.end());
  return delays;
}

// Above the threshold: read, print (waiting for room in the transmit FIFO), PA4 high, reset.
TEST(FaultIrqRace, HighReadingBatchIsDiscardedOrKeptWhole) {
  const std::string input = "3.0+noise:0.05:5";
  const RaceRun dry = RunRace(input, 0.01, std::nullopt);
  ASSERT_TRUE(dry.read_cycle && dry.reset_cycle);
  const Cycles window = *dry.reset_cycle - *dry.read_cycle;
  ASSERT_GT(dry.boundaries.size(), 50u);
  const std::size_t boundaries = Sweep(input, 0.01, Delays(dry, window), window);
  // Busy-wait loop bodies run whole (their interrupt lands between iterations), so a few of
  // the dry run's instructions share one boundary.
  EXPECT_GE(boundaries, dry.boundaries.size() * 85 / 100);
  std::printf(
      "irq race above the threshold: %llu-cycle window, %zu thread instructions, "
      "interrupt handed over at %zu instruction boundaries\n",
      static_cast<unsigned long long>(window), dry.boundaries.size(), boundaries);
}

// At or below it: read, print, PA4 low, the 0.6 s hold, reset. The hold's delay loop is one
// skipped block; points inside it stand for its iterations.
TEST(FaultIrqRace, LowReadingBatchIsDiscardedOrKeptWhole) {
  const std::string input = "1.0+noise:0.05:5";
  const RaceRun dry = RunRace(input, 0.7, std::nullopt);
  ASSERT_TRUE(dry.read_cycle && dry.reset_cycle);
  const Cycles window = *dry.reset_cycle - *dry.read_cycle;
  ASSERT_GT(window, 24'000'000u);
  const std::size_t boundaries = Sweep(input, 0.7, Delays(dry, window), window);
  EXPECT_GE(boundaries, dry.boundaries.size() * 85 / 100);
  std::printf(
      "irq race below the threshold: %llu-cycle window, %zu thread instructions, "
      "interrupt handed over at %zu instruction boundaries\n",
      static_cast<unsigned long long>(window), dry.boundaries.size(), boundaries);
}

}  // namespace
}  // namespace quorvel::sim
