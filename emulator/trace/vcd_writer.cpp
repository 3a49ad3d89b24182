// Value Change Dump writer (see vcd_writer.h). Identifier codes are the printable characters
// '!'..'~' in base 94, as the format allows.
#include "trace/vcd_writer.h"

#include <charconv>
#include <stdexcept>

namespace quorvel::sim {

// Collects variable declarations in memory, writes them as a header on the first change or at
// finish(), and then streams value changes straight to the output. Each variable keeps its last
// written value, which is what a new one is compared with to drop repeats. change_wire() and
// change_real() go through stamp(), which puts out the header if needed and enforces time order.
// Once the header is out, no variable can be added.
std::string FormatReal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return std::string(buffer, result.ptr);
}

// The stream is held by reference and must outlive the writer.
VcdWriter::VcdWriter(std::ostream& out, std::string timescale, std::string scope)
    : out_(out), timescale_(std::move(timescale)), scope_(std::move(scope)) {}

// Writes the base 94 digits lowest first: 0 gives "!", 93 gives "~" and 94 gives "!" followed by a
// double quote. The loop runs at least once so that index 0 also gets a character.
std::string VcdWriter::Code(std::size_t index) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index != 0);
  return code;
}

VcdWriter::VarId VcdWriter::add_wire(const std::string& name, char initial) {
  if (header_done_) {
    throw std::logic_error("VCD variable declared after the first change: " + name);
  }
  // The size before the insertion is both the new id and the source of the code, so ids remain
  // plain indexes into vars_.
  vars_.push_back({name, Code(vars_.size()), false, initial, 0.0});
  return vars_.size() - 1;
}

VcdWriter::VarId VcdWriter::add_real(const std::string& name, double initial) {
  if (header_done_) {
    throw std::logic_error("VCD variable declared after the first change: " + name);
  }
  vars_.push_back({name, Code(vars_.size()), true, 'x', initial});
  return vars_.size() - 1;
}

void VcdWriter::header() {
  if (header_done_) {
    return;
  }
  header_done_ = true;
  out_ << "$version quorvel-sim board trace $end\n"
       << "$comment times are virtual time since reset $end\n"
       << "$timescale " << timescale_ << " $end\n"
       << "$scope module " << scope_ << " $end\n";
  for (const auto& var : vars_) {
    out_ << "$var " << (var.real ? "real 64 " : "wire 1 ") << var.code << ' ' << var.name
         << " $end\n";
  }
  // The initial values are dumped under "#0", so a change at time 0 follows them without a second
  // stamp.
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const auto& var : vars_) {
    if (var.real) {
      out_ << 'r' << FormatReal(var.value) << ' ' << var.code << '\n';
    } else {
      out_ << var.level << var.code << '\n';
    }
  }
  out_ << "$end\n";
  stamped_ = true;
  last_time_ = 0;
}

void VcdWriter::stamp(std::uint64_t time) {
  // Must come first, since the header sets last_time_, which the check below reads.
  header();
  if (time < last_time_) {
    throw std::invalid_argument("VCD change at " + std::to_string(time) + " before " +
                                std::to_string(last_time_));
  }
  if (time != last_time_ || !stamped_) {
    out_ << '#' << time << '\n';
    last_time_ = time;
    stamped_ = true;
  }
}

void VcdWriter::change_wire(std::uint64_t time, VarId var, char level) {
  Var& v = vars_.at(var);
  if (v.real) {
    throw std::invalid_argument("VCD variable " + v.name + " is a real");
  }
  // Before the header is out, even an unchanged level goes on to stamp(), which writes the header.
  if (header_done_ && v.level == level) {
    return;
  }
  stamp(time);
  if (v.level != level) {
    v.level = level;
    out_ << level << v.code << '\n';
  }
}

void VcdWriter::change_real(std::uint64_t time, VarId var, double value) {
  Var& v = vars_.at(var);
  if (!v.real) {
    throw std::invalid_argument("VCD variable " + v.name + " is a wire");
  }
  if (header_done_ && v.value == value) {
    return;
  }
  stamp(time);
  if (v.value != value) {
    v.value = value;
    out_ << 'r' << FormatReal(value) << ' ' << v.code << '\n';
  }
}

void VcdWriter::finish(std::uint64_t time) {
  // A trace without any change still gets its header and initial values.
  header();
  // An end at or before the last stamp adds nothing and does not throw, unlike a late change.
  if (time > last_time_) {
    out_ << '#' << time << '\n';
    last_time_ = time;
  }
  out_.flush();
}

}  // namespace quorvel::sim
