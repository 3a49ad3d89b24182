// Writes a Value Change Dump (IEEE 1364 section 18) that GTKWave and PulseView load: a header with
// the timescale and one scope of variables (1-bit wires and 64-bit reals), then value changes
// under "#time" stamps. Invariants: time stamps strictly increase; a value is written only when
// it differs from the variable's last one; the header is complete before the first change.
#ifndef QUORVEL_EMULATOR_TRACE_VCD_WRITER_H
#define QUORVEL_EMULATOR_TRACE_VCD_WRITER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::sim {

class VcdWriter {
 public:
  using VarId = std::size_t;

  // `timescale` as VCD writes it ("1 ns"); `scope` names the module that holds every variable.
  VcdWriter(std::ostream& out, std::string timescale, std::string scope);
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Variables are declared before the first change. `initial` is '0', '1', 'x' or 'z'.
  VarId add_wire(const std::string& name, char initial);
  VarId add_real(const std::string& name, double initial);

  // Changes at `time` (in timescale units). A time before the last one written throws
  // std::invalid_argument: the caller must order its changes.
  void change_wire(std::uint64_t time, VarId var, char level);
  void change_real(std::uint64_t time, VarId var, double value);
  // Writes a last time stamp so that viewers show the trace up to `time`.
  void finish(std::uint64_t time);

  std::uint64_t last_time() const { return last_time_; }

 private:
  struct Var {
    std::string name;
    std::string code;
    bool real;
    char level;
    double value;
  };
  void header();
  void stamp(std::uint64_t time);
  static std::string Code(std::size_t index);

  std::ostream& out_;
  std::string timescale_;
  std::string scope_;
  std::vector<Var> vars_;
  bool header_done_ = false;
  bool stamped_ = false;
  std::uint64_t last_time_ = 0;
};

// Shortest text that reads back as the same double ("2.6", "0.001").
std::string FormatReal(double value);

}  // namespace quorvel::sim

#endif
