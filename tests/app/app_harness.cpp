// Harness of the application tests: the scripted ADC model, the run of main up to a pass limit
// and the split of the call log into bring-up and passes. The ADC model starts one batch per
// trigger and completes it from the fake's call hook, so the handler runs exactly where a test
// puts it; a batch still running at the next trigger is a fault of the test script.
#include "app_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace quorvel::fake {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// Call.
void PrintTo(const Call& call, std::ostream* out) { *out << ToString(call); }
}  // namespace quorvel::fake

namespace quorvel::app_test {
namespace {

// The script must outlive this object, which keeps only a reference to it. At most one batch is in
// flight, held as an index into the script.
class ScriptedAdc {
 public:
  ScriptedAdc(const std::vector<Batch>& batches, unsigned passes)
      : batches_(batches), passes_(passes) {}

  // Only main's own trigger starts a batch, but a call at any depth can complete one, including
  // the console's UARTCharPut inside UARTprintf.
  void OnCall(const Call& call) {
    if (call.depth == 0 && call.name == "ADCProcessorTrigger") {
      OnTrigger();
    } else if (inflight_ && CompletesDuring(call)) {
      Complete();
    }
  }

 private:
  void OnTrigger() {
    if (inflight_ && batches_[*inflight_].completesAt != kNever) {
      ADD_FAILURE() << "batch " << *inflight_ << " did not reach its completion point ("
                    << batches_[*inflight_].completesAt << ") before the next trigger";
    }
    // A kNever batch is dropped here without a failure.
    inflight_.reset();
    // With passes 0 the very first trigger stops the run. The throw leaves main through the hook,
    // before another batch starts.
    if (++triggers_ > passes_) {
      throw fake::StopRun{"pass limit reached"};
    }
    if (next_ < batches_.size()) {
      inflight_ = next_++;
    }
  }

  bool CompletesDuring(const Call& call) const {
    const std::string& at = batches_[*inflight_].completesAt;
    // A pass without a reading completes its batch in the closing delay; a reading pass does so at
    // the first printed character, ahead of the reset, which then discards it.
    if (at == kTimePasses) {
      return call.name == "SysCtlDelay" || call.name == "UARTCharPut";
    }
    return call.name == at;
  }

  void Complete() {
    const size_t index = *inflight_;
    // Cleared before the interrupt is raised: the handler may run at once, and its driver calls
    // re-enter OnCall, which must not complete the same batch again.
    inflight_.reset();
    // The words must be queued first, since the handler drains the FIFO as soon as it runs.
    fake::QueueFifo(kAdc0Base, 0, batches_[index].words);
    fake::RaiseInterrupt(kAdc0Seq0Vector);
  }

  const std::vector<Batch>& batches_;
  unsigned passes_;
  unsigned triggers_ = 0;
  size_t next_ = 0;
  std::optional<size_t> inflight_;
};

Call Named(const char* name, std::vector<uint32_t> args = {}) {
  return Call{name, std::move(args)};
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// Parentheses matter: braces would build the two-element list {8, raw}.
std::vector<uint32_t> Eight(uint32_t raw) { return std::vector<uint32_t>(8, raw); }

void ClearModuleState() {
  flag = 0;
  value = 0;
  sum = 0;
  // The handler adds all eight entries even after a short FIFO, so leftovers would leak into the
  // next test's sum.
  std::fill(std::begin(pui32ADC0Value), std::end(pui32ADC0Value), 0u);
}

MainRun RunMain(const std::vector<Batch>& batches, unsigned passes,
                const std::function<void(const Call&)>& observe) {
  fake::Reset();
  ClearModuleState();
  fake::SetHandler(kAdc0Seq0Vector, &ADC0Sequence0Handler);
  ScriptedAdc adc(batches, passes);
  fake::SetCallHook([&](const Call& call) {
    // The model goes first, so the check and the observer see the state after any handler it ran.
    // On the stopping trigger it throws, and neither of them runs.
    adc.OnCall(call);
    if (flag == 0 && sum != 0) {
      ADD_FAILURE() << "flag is 0 while sum is " << sum << ", after " << fake::ToString(call);
    }
    if (observe) {
      observe(call);
    }
  });
  bool stopped = false;
  try {
    QuorvelMain();
  } catch (const fake::StopRun&) {
    stopped = true;
  }
  // The hook refers to locals of this function and must not outlive them. The rest of the fake's
  // state stays for the test to inspect.
  fake::SetCallHook({});
  EXPECT_TRUE(stopped) << "main returned";

  MainRun run;
  for (const Call& call : fake::Calls()) {
    // An "Interrupt" entry raised from one of main's calls is itself logged at depth 0; only the
    // handler's calls lie deeper, so it is excluded by name.
    if (call.depth == 0 && call.name != "Interrupt") {
      run.mainCalls.push_back(call);
    }
  }
  bool inLoop = false;
  for (const Call& call : run.mainCalls) {
    if (call.name == "ADCProcessorTrigger") {
      inLoop = true;
      run.passes.emplace_back();
    }
    if (inLoop) {
      run.passes.back().push_back(call);
    } else {
      run.bringUp.push_back(call);
    }
  }
  // The last pass holds only the trigger that ended the run.
  if (run.passes.empty() || run.passes.back() != std::vector<Call>{Trigger()}) {
    ADD_FAILURE() << "the run did not end on a trigger";
  } else {
    // For passes = 2 there are three triggers, and dropping the third leaves two whole passes.
    run.passes.pop_back();
  }
  return run;
}

// The format becomes part of the name, so comparing calls compares it too. The console seam builds
// its log entries with this same function.
Call Printf(const std::string& format, std::vector<uint32_t> args) {
  return Call{"UARTprintf(\"" + Escaped(format) + "\")", std::move(args)};
}

Call Trigger() { return Named("ADCProcessorTrigger", {kAdc0Base, 0}); }
Call PassWait() { return Named("SysCtlDelay", {1000}); }

std::vector<Call> NoReading() { return {Trigger(), PassWait()}; }

std::vector<Call> HighReading(uint32_t millivolts) {
  return {Trigger(),
          Printf("%d\n", {millivolts}),
          Named("GPIOPinWrite", {kPortABase, kPin4, kPin4}),
          Named("IntMasterDisable"),
          Named("IntMasterEnable"),
          PassWait()};
}

// The hold comes before the masked reset, so a batch completing during it is discarded. Its
// argument is 40000000 / 5 = 8000000.
std::vector<Call> LowReading(uint32_t millivolts) {
  return {Trigger(),
          Printf("%d\n", {millivolts}),
          Named("GPIOPinWrite", {kPortABase, kPin4, 0}),
          Named("SysCtlClockGet"),
          Named("SysCtlDelay", {kClockHz / 5}),
          Named("IntMasterDisable"),
          Named("IntMasterEnable"),
          PassWait()};
}

}  // namespace quorvel::app_test
