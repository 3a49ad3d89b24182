// Wiring of the reliability options into a board: overlays before it is built, the oracle and
// the overlays' inner models after.
#include "cli/reliability_options.h"

#include <cstdio>

#include "cli/run_options.h"
#include "faults/stack_store.h"

namespace quorvel::sim {

// Carries the fault injections and the oracle through one run. The constructor parses the option
// texts and creates the fault objects, configure hands them to the options the board is built
// from, and attach binds them to the finished board and installs the callbacks. After the run,
// finish writes the verdict and add_summary adds the counts. The board is given raw pointers and
// lambdas that capture this, so the ReliabilityRun must outlive the board's use of them.
void AddReliabilityOptions(CLI::App& app, ReliabilityOptions& options) {
  app.add_flag("--oracle", options.oracle,
               "check every reading line and PA4 change against the sampled ADC codes; a "
               "mismatch fails the run (exit 1)");
  app.add_option("--fault-short-batch", options.short_batch,
                 "ADC0 sequencer 0 hands the handler only WORDS results of every EVERY-th batch "
                 "from batch FIRST: WORDS[:EVERY[:FIRST]]");
  app.add_option("--fault-uart-stall", options.uart_stall,
                 "UART0's transmitter stalls for LENGTH seconds every PERIOD from OFFSET: "
                 "PERIOD:LENGTH[:OFFSET]");
  app.add_flag("--no-uart0", options.no_uart0, "a device without UART0 (the console is silent)");
  app.add_option("--fault-irq-delay", options.irq_delay,
                 "hand each ADC0 sequencer-0 interrupt of a reading pass to the core CYCLES after "
                 "the loop's read of sum, one instruction per block (slow)")
      ->check(CountValidator())
      ->type_name("CYCLES");
}

// A fault object exists only if its option was given. The later methods test these pointers rather
// than the option texts, so a null pointer means that the fault is off.
ReliabilityRun::ReliabilityRun(const ReliabilityOptions& options) : options_(options) {
  if (!options_.short_batch.empty()) {
    const auto plan = ParseShortBatchPlan(options_.short_batch);
    if (!plan) {
      throw ReliabilityError("--fault-short-batch: '" + options_.short_batch +
                             "' is not WORDS[:EVERY[:FIRST]] with WORDS 0-7 and EVERY >= 1");
    }
    short_batch_ = std::make_unique<AdcShortBatch>(*plan);
  }
  if (!options_.uart_stall.empty()) {
    const auto plan = ParseStallPlan(options_.uart_stall);
    if (!plan) {
      throw ReliabilityError("--fault-uart-stall: '" + options_.uart_stall +
                             "' is not PERIOD:LENGTH[:OFFSET] in seconds with LENGTH < PERIOD");
    }
    uart_stall_ = std::make_unique<UartStall>(*plan);
  }
  // The test is for presence, not value: a delay of 0 cycles still installs the interrupt wrapper.
  if (options_.irq_delay) {
    late_interrupt_ = std::make_unique<LateInterrupt>(*options_.irq_delay);
  }
  if (options_.oracle && options_.no_uart0) {
    throw ReliabilityError("--oracle checks the console, which --no-uart0 silences");
  }
}

void ReliabilityRun::configure(BoardOptions& board) {
  if (options_.no_uart0) {
    board.devices.uart_present[0] = false;
  }
  if (short_batch_) {
    // The board gets a plain pointer, while short_batch_ keeps ownership. The object is not yet
    // bound to an ADC at this point; attach does that once the board has one.
    board.overlays.push_back(short_batch_.get());
  }
  if (uart_stall_) {
    board.overlays.push_back(uart_stall_.get());
  }
  if (late_interrupt_) {
    // The wrapper puts late_interrupt_ between the interrupt sources and the core. Capturing this
    // is sound only while the object stays in place, which the deleted copy operations help to
    // ensure.
    board.wrap_interrupts = [this](InterruptSink& core) -> InterruptSink& {
      return late_interrupt_->wrap(core);
    };
  }
}

void ReliabilityRun::attach(Board& board) {
  if (short_batch_) {
    short_batch_->bind(board.adc(0), board.log());
  }
  if (uart_stall_) {
    uart_stall_->bind(board.uart(0), board.machine().clock());
  }
  // A board that reports no stack region gets no overflow hook, and overflow_ then stays empty.
  if (const auto region = board.stack_region()) {
    stack_low_ = region->first;
    Machine& machine = board.machine();
    EventLog& log = board.log();
    // The handler already installed is moved into next while the lambda is being built, before the
    // assignment replaces it, and it is called first on each overflow. A handler assigned after
    // attach would drop this one along with the chain.
    machine.on_stack_overflow = [this, &machine, &log, next = std::move(machine.on_stack_overflow)](
                                    std::uint32_t address, std::uint32_t pc, std::uint32_t sp,
                                    bool frame) {
      if (next) {
        next(address, pc, sp, frame);
      }
      // A store: the first store through SP from the start of its block. A frame: the
      // interrupted instruction.
      const std::uint32_t at = frame ? pc : FirstStackStore(machine.image(), pc);
      const auto function = machine.image().function_at(at);
      // Kept for finish and add_summary. A further overflow would replace the record, so both
      // report the latest one. Without a known function the name is empty, and DescribeOverflow
      // then leaves out the brackets.
      overflow_ = Overflow{address, at, sp, function ? function->name : "", frame};
      log.warning("stack",
                  DescribeOverflow(address, stack_low_, at, overflow_->function, sp, frame));
    };
  }
  if (late_interrupt_ && !late_interrupt_->attach(board.machine())) {
    throw ReliabilityError("--fault-irq-delay: the image has no symbol 'sum'");
  }
  if (options_.oracle) {
    // The oracle's rules are adapted to the faults in force. With --fault-uart-stall 1:0.2, for
    // example, the time allowed for a line to be printed grows by 0.2 s.
    ControllerRules rules;
    rules.late_interrupts = late_interrupt_ != nullptr;
    if (const auto plan = ParseStallPlan(options_.uart_stall)) {
      rules.print_latency_seconds += plan->length;  // a line may wait out a whole stall
    }
    probe_ = std::make_unique<OracleProbe>(board.log(), board.machine().clock(), rules);
    // Installed only after probe_ is set, because the callback dereferences it without a check. It
    // tells the oracle how many words of a shortened batch were delivered.
    if (short_batch_) {
      short_batch_->on_short = [this](unsigned words) { probe_->oracle().batch_delivered(words); };
    }
  }
}

std::string DescribeOverflow(std::uint32_t address, std::uint32_t stack_low, std::uint32_t pc,
                             const std::string& function, std::uint32_t sp, bool frame) {
  char text[240];
  // snprintf cuts the text to the buffer, so a very long function name shortens the message
  // instead of running past the end.
  std::snprintf(text, sizeof text,
                "stack overflow: write to 0x%08X, below the STACK region at 0x%08X, by %s "
                "0x%08X%s%s%s, SP 0x%08X",
                address, stack_low,
                frame ? "the exception frame of an interrupt taken at" : "the instruction at", pc,
                function.empty() ? "" : " (", function.c_str(), function.empty() ? "" : ")", sp);
  return text;
}

bool ReliabilityRun::finish(std::ostream& report) {
  // An overflow is written to the report but leaves the return value alone: that comes from the
  // oracle, and is true when there is no probe.
  if (overflow_) {
    report << "quorvel-sim: "
           << DescribeOverflow(overflow_->address, stack_low_, overflow_->pc, overflow_->function,
                               overflow_->sp, overflow_->frame)
           << '\n';
  }
  if (!probe_) {
    return true;
  }
  // The report is stored because add_summary reads it later. Calling add_summary before finish
  // would leave out the "oracle" entry.
  report_ = probe_->finish();
  report << "quorvel-sim: " << report_->summary() << '\n';
  return report_->ok();
}

void ReliabilityRun::add_summary(nlohmann::json& summary) const {
  if (report_) {
    summary["oracle"] = {{"readings_checked", report_->readings_checked},
                         {"pa4_checked", report_->pa4_checked},
                         {"holds_checked", report_->holds_checked},
                         {"batches", report_->batches},
                         {"batches_discarded", report_->batches_discarded},
                         {"ambiguous", report_->ambiguous},
                         {"mismatches", report_->mismatch_count}};
  }
  // Keys appear only for faults that were switched on, so a reader can tell a count of 0 from a
  // fault that was not requested.
  if (short_batch_) {
    summary["fault_short_batches"] = short_batch_->short_batches();
  }
  if (uart_stall_) {
    summary["fault_uart_stalls"] = uart_stall_->stalls();
  }
  if (late_interrupt_) {
    summary["fault_late_interrupts"] = late_interrupt_->handovers();
  }
  if (overflow_) {
    // Ten characters and the terminator fit in 16. Only pc becomes a hex string such as
    // "0x00000314"; address and sp are stored as plain numbers, so 0x20000088 appears as
    // 536871048.
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08X", overflow_->pc);
    summary["stack_overflow"] = {{"address", overflow_->address},
                                 {"pc", pc},
                                 {"function", overflow_->function},
                                 {"sp", overflow_->sp},
                                 {"exception_frame", overflow_->frame}};
  }
}

}  // namespace quorvel::sim
