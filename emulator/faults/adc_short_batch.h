// Fault: ADC0 sequencer 0 delivers fewer than eight results to the handler. An overlay on ADC0
// lets the handler pop only `words` FIFO entries of a chosen batch and then shows the FIFO empty
// (SSFSTAT0.EMPTY); the entries it held back are dropped at the next trigger, so the FIFO never
// overflows. Batches are counted by processor triggers from 0; batch n is short when
// n >= first and (n - first) % every == 0. Invariant: SSFSTAT0 reads the same until a FIFO pop,
// a trigger or an event changes it, as the core's loop skipping requires.
#ifndef QUORVEL_EMULATOR_FAULTS_ADC_SHORT_BATCH_H
#define QUORVEL_EMULATOR_FAULTS_ADC_SHORT_BATCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "faults/overlay.h"

namespace quorvel::sim {

struct ShortBatchPlan {
  unsigned words = 5;  // results the handler gets, 0 to 7
  unsigned every = 1;
  unsigned first = 0;
  bool applies_to(std::uint64_t batch) const {
    return batch >= first && (batch - first) % every == 0;
  }
};

// "WORDS[:EVERY[:FIRST]]", e.g. "5" or "5:2:1". Nothing when malformed.
std::optional<ShortBatchPlan> ParseShortBatchPlan(const std::string& text);

class AdcShortBatch final : public Overlay {
 public:
  static constexpr std::uint32_t kAdc0Base = 0x40038000;
  static constexpr std::uint32_t kPssi = 0x028;
  static constexpr std::uint32_t kSsFifo0 = 0x048;
  static constexpr std::uint32_t kSsFstat0 = 0x04C;
  static constexpr std::uint32_t kFstatEmpty = 1u << 8;
  static constexpr std::uint32_t kFstatFull = 1u << 12;

  explicit AdcShortBatch(ShortBatchPlan plan);
  void bind(MmioDevice& adc0, Diagnostics& diagnostics);

  // Called when a short batch first shows the handler an empty FIFO, with the words it got.
  std::function<void(unsigned words)> on_short;
  std::uint64_t short_batches() const { return short_batches_; }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

 private:
  bool holding_back() const { return short_now_ && popped_ >= plan_.words; }

  ShortBatchPlan plan_;
  Diagnostics* diagnostics_ = nullptr;
  std::uint64_t triggers_ = 0;
  bool short_now_ = false;
  unsigned popped_ = 0;
  bool reported_ = false;
  std::uint64_t short_batches_ = 0;
};

}  // namespace quorvel::sim

#endif
