// Sees the console's output cut at UARTwrite boundaries. Works with the `uartstdio_probe` build of
// the library, whose functions call the compiler's entry/exit hooks: bytes that UARTCharPut puts
// while UARTwrite runs belong to that write, bytes put outside it (line-input echo) stand alone.
// One recorder at a time; it owns the driver fake's call hook while it lives.
#ifndef QUORVEL_TESTS_UARTSTDIO_WRITE_PROBE_H
#define QUORVEL_TESTS_UARTSTDIO_WRITE_PROBE_H

#include <string>
#include <vector>

namespace quorvel::probe {

// One piece of console output: the wire bytes of one UARTwrite call (CR LF for each LF, possibly
// empty), or one byte that UARTCharPut sent outside any UARTwrite.
struct Output {
  bool bWrite = true;
  std::string wire;
  bool operator==(const Output& other) const = default;
};

class WriteRecorder {
 public:
  // Installs the fake's call hook: construct after quorvel::fake::Reset(), which removes hooks.
  WriteRecorder();
  ~WriteRecorder();
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  // Every UARTwrite call since construction (or Clear), as the wire bytes it sent.
  std::vector<std::string> Writes() const;
  // Writes and stand-alone puts, in order.
  const std::vector<Output>& Outputs() const { return outputs_; }
  void Clear() { outputs_.clear(); }

  // Called by the entry/exit hooks and the fake's hook.
  void EnterWrite();
  void LeaveWrite();
  void Put(char cByte);

 private:
  std::vector<Output> outputs_;
  int depth_ = 0;
};

}  // namespace quorvel::probe

#endif
