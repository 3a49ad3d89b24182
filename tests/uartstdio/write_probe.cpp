// Entry/exit hooks for the `uartstdio_probe` library and the recorder they feed. The hooks run
// for every function of the instrumented module; they act only on UARTwrite, and only while a
// recorder exists.
#include "write_probe.h"

#include <cstdint>

#include "driver_fake.h"
#include "utils/uartstdio.h"

namespace quorvel::probe {
namespace {

WriteRecorder* g_active = nullptr;

bool IsUartWrite(void* pvFn) {
  return reinterpret_cast<std::uintptr_t>(pvFn) == reinterpret_cast<std::uintptr_t>(&UARTwrite);
}

}  // namespace

WriteRecorder::WriteRecorder() {
  g_active = this;
  fake::SetCallHook([this](const fake::Call& call) {
    if (call.name == "UARTCharPut") {
      Put(static_cast<char>(call.args.at(1)));
    }
  });
}

WriteRecorder::~WriteRecorder() {
  fake::SetCallHook(nullptr);
  g_active = nullptr;
}

std::vector<std::string> WriteRecorder::Writes() const {
  std::vector<std::string> writes;
  for (const Output& output : outputs_) {
    if (output.bWrite) {
      writes.push_back(output.wire);
    }
  }
  return writes;
}

void WriteRecorder::EnterWrite() {
  if (depth_++ == 0) {
    outputs_.push_back(Output{true, {}});
  }
}

void WriteRecorder::LeaveWrite() { --depth_; }

void WriteRecorder::Put(char cByte) {
  if (depth_ > 0) {
    outputs_.back().wire.push_back(cByte);
  } else {
    outputs_.push_back(Output{false, std::string(1, cByte)});
  }
}

}  // namespace quorvel::probe

extern "C" {

void __cyg_profile_func_enter(void* pvFn, void* pvCallSite);
void __cyg_profile_func_exit(void* pvFn, void* pvCallSite);

void __cyg_profile_func_enter(void* pvFn, void* /*pvCallSite*/) {
  if (quorvel::probe::g_active != nullptr && quorvel::probe::IsUartWrite(pvFn)) {
    quorvel::probe::g_active->EnterWrite();
  }
}

void __cyg_profile_func_exit(void* pvFn, void* /*pvCallSite*/) {
  if (quorvel::probe::g_active != nullptr && quorvel::probe::IsUartWrite(pvFn)) {
    quorvel::probe::g_active->LeaveWrite();
  }
}

}  // extern "C"
