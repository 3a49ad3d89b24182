// The short-batch overlay: counts triggers and pops, fakes an empty FIFO, drains the rest.
#include "faults/adc_short_batch.h"

#include <charconv>
#include <vector>

namespace quorvel::sim {
namespace {

// Source name the oracle's event-log reader looks for (event_log_check.h).
constexpr const char* kSource = "fault:adc0-short-batch";

// Accepts a field only if all of it is decimal digits that fit an unsigned: an empty field, a
// sign, a space, trailing text or overflow gives nothing.
std::optional<unsigned> Number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// "5:2:1" makes batches 1, 3, 5 and so on short, with 5 words each; "5:" is malformed because its
// second field is empty.
std::optional<ShortBatchPlan> ParseShortBatchPlan(const std::string& text) {
  std::vector<std::string_view> fields;
  std::string_view rest = text;
  while (true) {
    const auto colon = rest.find(':');
    fields.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  if (fields.size() > 3) {
    return std::nullopt;
  }
  ShortBatchPlan plan;
  const auto words = Number(fields[0]);
  if (!words || *words > 7) {
    return std::nullopt;
  }
  plan.words = *words;
  if (fields.size() > 1) {
    const auto every = Number(fields[1]);
    // Zero would make applies_to() take a remainder by zero.
    if (!every || *every == 0) {
      return std::nullopt;
    }
    plan.every = *every;
  }
  if (fields.size() > 2) {
    const auto first = Number(fields[2]);
    if (!first) {
      return std::nullopt;
    }
    plan.first = *first;
  }
  return plan;
}

AdcShortBatch::AdcShortBatch(ShortBatchPlan plan)
    : Overlay("ADC0 (short batches)", kAdc0Base, 0x1000), plan_(plan) {}

void AdcShortBatch::bind(MmioDevice& adc0, Diagnostics& diagnostics) {
  bind_inner(adc0);
  diagnostics_ = &diagnostics;
}

std::uint32_t AdcShortBatch::read(std::uint32_t offset, unsigned size) {
  // Repeated status polls in one short batch report it once; reported_ is rearmed by the next
  // trigger.
  if (offset == kSsFstat0 && holding_back()) {
    if (!reported_) {
      reported_ = true;
      ++short_batches_;
      if (diagnostics_ != nullptr) {
        diagnostics_->warning(kSource, std::to_string(popped_) + " of 8 results delivered");
      }
      if (on_short) {
        on_short(popped_);
      }
    }
    // The model may still hold entries, even a full FIFO when words is 0, so FULL is cleared along
    // with setting EMPTY.
    return (Overlay::read(offset, size) | kFstatEmpty) & ~kFstatFull;
  }
  if (offset == kSsFifo0) {
    if (holding_back()) {
      return 0;  // what an empty FIFO reads (the firmware checks EMPTY first)
    }
    ++popped_;
  }
  return Overlay::read(offset, size);
}

void AdcShortBatch::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset == kPssi && (value & 1u) != 0) {
    // Drop what the last short batch held back, then start counting the new one.
    for (unsigned i = 0; i < 8 && (Overlay::read(kSsFstat0, 4) & kFstatEmpty) == 0; ++i) {
      (void)Overlay::read(kSsFifo0, 4);
    }
    // The count is taken before the increment, so the first trigger is batch 0.
    short_now_ = plan_.applies_to(triggers_++);
    popped_ = 0;
    reported_ = false;
  }
  // Forwarded last, so the drain cannot discard results of the new trigger.
  Overlay::write(offset, size, value);
}

}  // namespace quorvel::sim
