// quorvel-sim: runs a firmware image on the emulated board and reports what it did.
// Exit codes: 0 the end condition was reached; 1 --oracle found a reading or PA4 level off the
// firmware's rules; 2 usage or input error (one line naming what is
// wrong); 3 the core parked in a handler loop or locked up (with the report on stderr);
// 4 the emulator itself could not go on (or an output could not be written); 5 the core waits
// forever on a polling loop nothing will release (one line on stderr); 130 Ctrl-C ended the
// run (every output is still written).
#include <fcntl.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/run_report.h"
#include "cli/interop_options.h"
#include "cli/reliability_options.h"
#include "cli/run_options.h"
#include "cli/run_output.h"
#include "cli/run_summary.h"
#include "cli/serve_command.h"
#include "cli/unmodelled_notice.h"
#include "util/input_file.h"

namespace {

using namespace quorvel::sim;

constexpr int kExitOk = 0;
constexpr int kExitOracle = 1;
constexpr int kExitUsage = 2;
constexpr int kExitParked = 3;
constexpr int kExitInternal = 4;
constexpr int kExitWaitsForever = 5;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as a shell reports it
constexpr const char* kVersion = "0.2.0";

// The board of a run. It is destroyed at the end only in the sanitizer builds, where
// LeakSanitizer checks that everything is freed: a release build leaves it (the CPU library's
// engine with its code buffer and hash tables, the models) to the process exit, which reclaims
// it at once. Its teardown was a tenth of a 1 us run, and nothing of it is left to write then.
class RunBoard {
 public:
  RunBoard(const ElfImage& image, const BoardOptions& options)
      : board_(std::make_unique<Board>(image, options)) {}
  RunBoard(const RunBoard&) = delete;
  RunBoard& operator=(const RunBoard&) = delete;
  ~RunBoard() {
    if constexpr (!kFullTeardown) {
      [[maybe_unused]] Board* left_to_the_exit = board_.release();
    }
  }
  Board& get() { return *board_; }

 private:
  static constexpr bool kFullTeardown = QUORVEL_SIM_FULL_TEARDOWN != 0;
  std::unique_ptr<Board> board_;
};

ElfImage LoadImage(const std::string& path) {
  // A FIFO or a device would block the open or be read for ever.
  if (auto refused = RefuseInputFile(path)) {
    throw UsageError(path + ": " + *refused);
  }
  try {
    return ElfImage::Load(path);
  } catch (const ImageError& error) {
    throw UsageError(error.what());
  }
}

// The exit code of a finished run before the scenario and the oracle have their say; reports a
// parked core or an emulator error on stderr.
int ExitCodeOf(StopReason stop, Board& board, const ElfImage& image) {
  if (stop == StopReason::Parked || stop == StopReason::Lockup) {
    board.finish_transmissions();  // the handler's last line, before the report
    const FaultReport& report = *board.machine().fault_report();
    board.log().report(report);
    std::cerr << "quorvel-sim: " << FormatFaultReport(report, image);
    return kExitParked;
  }
  if (stop == StopReason::WaitingForever && board.machine().wait_report()) {
    const WaitReport& wait = *board.machine().wait_report();
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08X", wait.pc);
    std::cerr << "quorvel-sim: the core waits forever at " << pc
              << (wait.function.empty() ? "" : " (" + wait.function + ")") << " on "
              << wait.waits_on << ": " << wait.why << '\n';
    return kExitWaitsForever;
  }
  if (stop == StopReason::Error) {
    std::cerr << "quorvel-sim: " << board.machine().error() << '\n';
    return kExitInternal;
  }
  return kExitOk;
}

int Run(const CliOptions& options, InteropOptions& interop) {
  const ElfImage image = LoadImage(options.image);
  const RunPlan plan = PlanRun(options, interop);
  // Every output path is checked (or opened) before the first instruction.
  if (!interop.plot.empty()) {
    CheckOutputPath(interop.plot, "--plot");
  }
  std::optional<Output> summary;
  if (!options.summary.empty()) {
    summary.emplace(options.summary, "--summary");
  }

  BoardOptions board_options;
  board_options.kind = plan.board;
  board_options.machine.skip_loops = !options.no_skip;
  // Without host inputs, nothing outside the run can release a polling loop.
  board_options.machine.stop_on_endless_wait =
      !Interop::HasEndpoint(interop) && interop.scenario.empty();
  std::optional<ReliabilityRun> reliability;
  try {
    reliability.emplace(options.reliability);
  } catch (const ReliabilityError& error) {
    throw UsageError(error.what());
  }
  reliability->configure(board_options);
  RunBoard run_board(image, board_options);
  Board& board = run_board.get();
  ApplyInputs(options, plan, board);
  RunOutput output(options, plan, board);
  const UnmodelledNotice unmodelled(board.log(), std::cerr, options.quiet);
  try {
    reliability->attach(board);
  } catch (const ReliabilityError& error) {
    throw UsageError(error.what());
  }

  const auto wall_start = std::chrono::steady_clock::now();
  auto session = Interop::Create(board, image, interop, std::cerr);
  if (!session) {
    return kExitUsage;
  }
  board.machine().reset();
  const InterruptGuard interrupt;
  RunPacer pacer(plan.pace);
  const std::optional<StopReason> run = session->run(plan.duration, pacer);
  RunEnd end;
  end.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  end.waiting_seconds = pacer.waited_seconds();
  std::cout.flush();
  unmodelled.finish();

  // Ctrl-C: the run ends here like any other, and every output is still finished.
  const StopReason stop = run.value_or(StopReason::Requested);
  end.ended = !run ? "interrupted" : stop == StopReason::Requested ? "lines" : StopReasonName(stop);
  end.exit_code = session->finish(stop, run ? ExitCodeOf(stop, board, image) : kExitOk);
  if (!reliability->finish(std::cerr) && end.exit_code == kExitOk) {
    end.exit_code = kExitOracle;
  }
  if (!run) {
    std::cerr << "quorvel-sim: interrupted at " << board.machine().seconds()
              << " s of virtual time\n";
    end.exit_code = kExitInterrupted;
  }
  if (summary) {
    summary->stream() << RunSummary(board, *reliability, end).dump() << '\n';
  }
  board.log().finish();  // the counts of repeated warnings
  // A lost output is a failure of the run, said in one line.
  std::optional<std::string> failed = output.finish();
  if (summary && !failed) {
    failed = summary->finish();
  }
  if (!failed && !std::cout.flush()) {
    failed = "writing stdout failed";
  }
  if (failed) {
    std::cerr << "quorvel-sim: " << *failed << '\n';
    if (end.exit_code == kExitOk) {
      end.exit_code = kExitInternal;
    }
  }
  return end.exit_code;
}

// Keeps a closed stdout closed for writing: a file opened later must not take its descriptor
// (the console would land in it), and writes to it must fail so that the run reports them.
void GuardClosedStdout() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDOUT_FILENO) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }
}

std::string VersionText() {
  return std::string("quorvel-sim ") + kVersion + " (unicorn " + std::to_string(UC_VERSION_MAJOR) +
         "." + std::to_string(UC_VERSION_MINOR) + "." + std::to_string(UC_VERSION_PATCH) + ")";
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "serve") {  // the live board view, in emulator/serve
    return ServeCommand(argc - 1, argv + 1);
  }
  CLI::App app{"Runs a quorvel firmware image on the emulated TM4C123GH6PM board."};
  app.get_formatter()->column_width(34);
  app.footer(
      "Exit codes: 0 done, 1 scenario or oracle failed, 2 usage or input error, 3 parked or\n"
      "locked up, 4 emulator error, 5 the core waits forever (a polling loop nothing will\n"
      "release), 130 Ctrl-C.\n"
      "quorvel-sim serve [OPTIONS] IMAGE.elf: the live board view in the browser (quorvel-sim\n"
      "serve --help lists its options)");
  CliOptions options;
  InteropOptions interop;
  AddRunOptions(app, options);
  RegisterInteropOptions(app, interop);
  AddReliabilityOptions(app, options.reliability);
  app.set_version_flag("--version", VersionText(), "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "quorvel-sim: " << e.what() << '\n';
    return kExitUsage;
  }
  try {
    return Run(options, interop);
  } catch (const UsageError& e) {
    std::cerr << "quorvel-sim: " << e.what() << '\n';
    return kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  GuardClosedStdout();
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quorvel-sim: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "quorvel-sim: internal error\n";
  }
  return kExitInternal;
}
