// Text for the timeline, the fault report and durations.
#include "board/run_report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

// Joins the names of the set bits in table order, not bit order, separated by single spaces. Set
// bits that the table lacks are skipped, so a value holding only such bits gives "none", just as
// zero does.
std::string Names(std::uint32_t value, const std::pair<std::uint32_t, const char*>* table,
                  std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (value & table[i].first) {
      if (!out.empty()) {
        out.push_back(' ');
      }
      out.append(table[i].second);
    }
  }
  return out.empty() ? "none" : out;
}

}  // namespace

std::string TimelineLine(double seconds, const std::string& text) {
  char stamp[32];
  // The stamp is 17 characters wide up to 99999.999999 s, which keeps the texts aligned; a longer
  // time widens it.
  std::snprintf(stamp, sizeof stamp, "[%12.6f s] ", seconds);
  return stamp + text;
}

std::string CfsrBits(std::uint32_t cfsr) {
  static const std::pair<std::uint32_t, const char*> kBits[] = {
      {fault::kIaccviol, "IACCVIOL"},   {fault::kDaccviol, "DACCVIOL"},
      {fault::kMmarvalid, "MMARVALID"}, {fault::kIbuserr, "IBUSERR"},
      {fault::kPreciserr, "PRECISERR"}, {fault::kImpreciserr, "IMPRECISERR"},
      {fault::kUnstkerr, "UNSTKERR"},   {fault::kStkerr, "STKERR"},
      {fault::kBfarvalid, "BFARVALID"}, {fault::kUndefinstr, "UNDEFINSTR"},
      {fault::kInvstate, "INVSTATE"},   {fault::kInvpc, "INVPC"},
      {fault::kNocp, "NOCP"},
  };
  return Names(cfsr, kBits, std::size(kBits));
}

std::string HfsrBits(std::uint32_t hfsr) {
  static const std::pair<std::uint32_t, const char*> kBits[] = {{fault::kHfsrVecttbl, "VECTTBL"},
                                                                {fault::kHfsrForced, "FORCED"},
                                                                {fault::kHfsrDebugevt, "DEBUGEVT"}};
  return Names(hfsr, kBits, std::size(kBits));
}

std::string FormatFaultReport(const FaultReport& report, const ElfImage& image) {
  std::ostringstream text;
  // Only the exact reason "parked" selects the first wording; any other counts as a lock-up and
  // gets its own line below. Without a handler name, the PC stands in for it.
  text << (report.reason == "parked" ? "core parked in " : "core locked up in ")
       << (report.handler.empty() ? HexWord(report.pc) : report.handler) << " ("
       << ExceptionName(report.exception);
  // Interrupts also show their own number, counted from zero at kFirstIrq.
  if (report.exception >= exc::kFirstIrq) {
    text << ' ' << report.exception - exc::kFirstIrq;
  }
  text << ", exception " << report.exception << ") at " << HexWord(report.pc) << '\n';
  if (report.reason != "parked") {
    text << "  " << report.reason << '\n';
  }
  // BFAR is printed even when stale, so its mark depends on BFARVALID in the same CFSR value.
  text << "  CFSR " << HexWord(report.cfsr) << " (" << CfsrBits(report.cfsr) << ")  HFSR "
       << HexWord(report.hfsr) << " (" << HfsrBits(report.hfsr) << ")  BFAR "
       << HexWord(report.bfar) << ((report.cfsr & fault::kBfarvalid) ? "" : " (not valid)") << '\n';
  if (report.stacked_pc_valid) {
    text << "  stacked PC " << HexWord(report.stacked_pc);
    if (auto function = image.function_at(report.stacked_pc)) {
      text << " (in " << function->name << ')';
    }
    text << '\n';
  }
  return text.str();
}

std::optional<double> ParseDuration(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An unmoved end pointer means no number was found; the finite check turns away "inf", "nan" and
  // overflow such as "1e999".
  if (end == text.c_str() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  // Whatever strtod left must match a unit exactly: "200ms" leaves "ms" and gives 0.2, while "5 s"
  // and "5m" are rejected.
  const std::string unit(end);
  if (unit.empty() || unit == "s") return value;
  if (unit == "ms") return value * 1e-3;
  if (unit == "us") return value * 1e-6;
  return std::nullopt;
}

}  // namespace quorvel::sim
