// The endless-wait check of the run loop. A polling loop waits forever when it has just gone
// round reading what it read before, nothing the CPU did changed anything, and nothing can ever
// change the bits its exit depends on: no event is scheduled at all, or those bits are ones
// only input from outside the board changes (the run has none) or memory that only code could
// write, with no exception able to run any. A running watchdog, and other tasks on the process
// stack, could still end the wait: then it is never called endless.
#include <algorithm>
#include <cstdio>

#include "core/machine.h"
#include "util/bit_runs.h"
#include "util/hex_word.h"

namespace quorvel::sim {
namespace {

bool IsMemory(std::uint32_t address) {
  return kSram.contains(address, 1) || (address >= 0x22000000u && address < 0x24000000u);
}

}  // namespace

// The report's reason for a wait endless although events are still to come.
std::string Machine::why_endless(const EndlessCause& cause) {
  std::string why;
  if (cause.outside_input) {
    why =
        "only input from outside the board could change it, and this run has no host "
        "endpoint, scenario or debugger";
  }
  if (cause.memory) {
    why += why.empty() ? "" : "; ";
    why +=
        "only code could change that memory, and no exception can be taken at this "
        "priority with the interrupts enabled now";
  }
  if (why.empty()) {
    why = "what it reads never changes";
  }
  if (cause.handlers) {
    why += " (interrupts are still taken; none can change it)";
  }
  return why;
}

bool Machine::waits_forever(const BlockInfo& block, const BlockInfo* prev, bool events_ran,
                            std::optional<bool>& repeats) {
  if (block.loop != LoopKind::Poll) {
    return false;
  }
  const bool quiet = clock_.next_event_time() == kNever;
  const CachedPollExit* known = nullptr;
  if (!quiet) {
    // Not endless when last looked at, and nothing has changed since (no event, no write, no
    // exception entry or return): it still is not. Keeps an executed (--no-skip) polling
    // loop from redoing the whole check every round.
    if (events_ran) {
      not_endless_ = {};
    } else if (not_endless_.block == &block && not_endless_.changed_at == skipper_.changed_at()) {
      return false;
    }
    // Its analysis, made with the registers it has now, shows it never endless while events
    // are to come: no need to repeat its reads or to look at the devices.
    known = cached_poll_exit(block);
    if (known != nullptr && known->ended_by_any_event) {
      not_endless_ = {&block, skipper_.changed_at()};
      return false;
    }
    // A loop whose first register read has no stable bit at all waits on something the guest
    // or a model can change: no need to look closer.
    if (const auto read = skipper_.polled(block, block_start_);
        read && read->device->stable_bits(read->offset & ~3u) == 0) {
      not_endless_ = {&block, skipper_.changed_at()};
      return false;
    }
  }
  // The round just gone repeats identically (register reads repeated from the host side).
  if (!skipper_.poll_repeats(block, prev, block_start_, events_ran, &repeats)) {
    return false;
  }
  // Repeating the reads changed no register: an analysis found still valid above still is.
  const PollExit& exit = known != nullptr ? known->exit : poll_exit(block);
  std::string why;
  if (quiet) {
    why = "it reads the same every round and no model has an event scheduled";
  } else if (const auto cause = endless_despite_events(exit)) {
    why = why_endless(*cause);
  } else {
    not_endless_ = {&block, skipper_.changed_at()};
    return false;
  }
  WaitReport report;
  report.pc = block.address;
  if (auto symbol = image_.function_at(block.address)) {
    report.function = symbol->name;
  }
  report.waits_on = name_polled(exit, block);
  report.why = std::move(why);
  wait_report_ = std::move(report);
  return true;
}

// The analysis of the loop about to run, kept while the core stays in it with the same values
// in the registers the analysis used (every round of a polling loop starts from the same ones;
// a loop called again with other values elsewhere, a character to send, is analysed once).
const PollExit& Machine::poll_exit(const BlockInfo& block) {
  static constexpr std::array<int, 15> kRegisters = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
      UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  if (const CachedPollExit* known = cached_poll_exit(block)) {
    return known->exit;
  }
  CachedPollExit& cache = poll_exit_cache_;
  std::array<std::uint32_t, 15> registers{};
  cpu_->read_regs(kRegisters, registers);
  std::uint32_t used = 0;
  std::vector<std::uint8_t> bytes(block.size);
  PollExit exit;
  if (cpu_->read(block.address, bytes)) {
    exit = AnalysePollExit(
        block.address, bytes,
        [&registers, &used](unsigned r) {
          used |= 1u << r;
          return registers[r];
        },
        [this](std::uint32_t address, unsigned size) -> std::optional<std::uint32_t> {
          // Flash never changes under a running image (it is mapped read-only).
          std::array<std::uint8_t, 4> word{};
          if (!kFlash.contains(address, size) ||
              !cpu_->read(address, std::span(word).first(size))) {
            return std::nullopt;
          }
          return static_cast<std::uint32_t>(word[0] | word[1] << 8 | word[2] << 16 | word[3] << 24);
        });
  }
  cache.block = &block;
  cache.count = 0;
  for (unsigned r = 0; r < kRegisters.size(); ++r) {
    if ((used & (1u << r)) != 0) {
      cache.ids[cache.count] = kRegisters[r];
      cache.values[cache.count++] = registers[r];
    }
  }
  cache.exit = std::move(exit);
  cache.ended_by_any_event = ended_by_any_event(cache.exit);
  return cache.exit;
}

// The cached analysis when it is of `block` and the registers it depends on hold what they held
// when it was made, else nullptr.
const Machine::CachedPollExit* Machine::cached_poll_exit(const BlockInfo& block) const {
  const CachedPollExit& cache = poll_exit_cache_;
  if (cache.block != &block) {
    return nullptr;
  }
  if (cache.count == 1) {
    // The usual case (a base register): no batch needed.
    return cpu_->reg(cache.ids[0]) == cache.values[0] ? &cache : nullptr;
  }
  if (cache.count > 1) {
    std::array<std::uint32_t, 15> values{};
    cpu_->read_regs(std::span(cache.ids).first(cache.count), std::span(values).first(cache.count));
    if (!std::equal(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(cache.count),
                    cache.values.begin())) {
      return nullptr;
    }
  }
  return &cache;
}

// Whether, whatever state the board is in, endless_despite_events finds the exit open: the
// analysis failed, or the exit depends on a bit its device never holds stable. Devices that
// answer no address now are left to endless_despite_events (one may still be attached).
bool Machine::ended_by_any_event(const PollExit& exit) const {
  if (!exit.understood) {
    return true;
  }
  for (const PolledBits& read : exit.reads) {
    if (read.bits == 0 || IsMemory(read.address)) {
      continue;
    }
    std::uint32_t offset = read.address - scs::kBase;
    const MmioDevice* device =
        offset < 0x1000 ? scs_.get() : pages_.device_at(read.address, offset);
    if (device != nullptr &&
        (read.bits & ~(device->may_be_stable_bits(offset & ~3u) >> ((offset & 3u) * 8u))) != 0) {
      return true;
    }
  }
  return false;
}

// What keeps the loop waiting forever although events are still to come, or nullopt when one
// of them, or code they could run, might still end it. No text: most loops are not endless.
std::optional<Machine::EndlessCause> Machine::endless_despite_events(const PollExit& exit) const {
  if (!exit.understood) {
    return std::nullopt;
  }
  // The registers first: the usual answer (a bit the guest or a model changes) is the cheapest.
  EndlessCause cause;
  for (const PolledBits& read : exit.reads) {
    if (read.bits == 0) {
      continue;
    }
    if (IsMemory(read.address)) {
      cause.memory = true;
      continue;
    }
    std::uint32_t offset = read.address - scs::kBase;
    const MmioDevice* device =
        offset < 0x1000 ? scs_.get() : pages_.device_at(read.address, offset);
    if (device == nullptr || !device->clocked()) {
      return std::nullopt;
    }
    const std::uint32_t stable = device->stable_bits(offset & ~3u) >> ((offset & 3u) * 8u);
    if ((read.bits & ~stable) != 0) {
      return std::nullopt;  // the guest or the device's own events could change them
    }
    cause.outside_input = true;
  }
  cause.handlers = exception_may_be_taken();
  if (cause.handlers && cause.memory) {
    return std::nullopt;  // a handler could write it
  }
  if (cause.handlers && current_exception() == 0 && (cpu_->reg(UC_ARM_REG_CONTROL) & 2u) != 0) {
    return std::nullopt;  // on the process stack: a task switch could run a task that ends it
  }
  for (const MmioDevice* device : devices_) {
    if (device->may_reset_chip()) {
      return std::nullopt;
    }
  }
  return cause;
}

// An exception could ever pre-empt the loop: one pending, an enabled IRQ, or SysTick counting
// with its interrupt on, at a priority above the execution priority now. The loop changes no
// mask or priority, so none that cannot pre-empt now ever will.
bool Machine::exception_may_be_taken() const {
  const int priority = execution_priority();
  for (unsigned number = exc::kNmi; number < ExceptionState::kCount; ++number) {
    const bool may_pend =
        exceptions_.pending(number) ||
        (number >= exc::kFirstIrq && exceptions_.irq_enabled(number - exc::kFirstIrq)) ||
        (number == exc::kSysTick && scs_->systick_interrupts());
    if (may_pend && exceptions_.group_priority(number) < priority) {
      return true;
    }
  }
  return false;
}

// What the loop's exit depends on, named from the models' register tables: "UART0 FR RXFE
// (0x4000C018)", "memory at 0x20000100 (ready)"; without the analysis, the first register it
// read or "memory".
std::string Machine::name_polled(const PollExit& exit, const BlockInfo& block) const {
  if (!exit.understood) {
    if (const auto read = skipper_.polled(block, block_start_)) {
      char text[96];
      std::snprintf(text, sizeof text, "%.*s +0x%03X (0x%08X)",
                    static_cast<int>(read->device->name().size()), read->device->name().data(),
                    read->offset, read->device->base() + read->offset);
      return text;
    }
    return "memory";
  }
  std::string names;
  for (const PolledBits& read : exit.reads) {
    if (read.bits == 0) {
      continue;
    }
    std::string name;
    if (IsMemory(read.address)) {
      name = "memory at " + HexWord(read.address);
      for (const ImageSymbol& symbol : image_.symbols()) {
        if (!symbol.function && symbol.address <= read.address &&
            read.address - symbol.address < std::max<std::uint32_t>(symbol.size, 1)) {
          name += " (" + symbol.name + ")";
          break;
        }
      }
    } else {
      const MmioDevice* device =
          read.address - scs::kBase < 0x1000 ? scs_.get() : pages_.device_at(read.address);
      if (device == nullptr) {
        name = HexWord(read.address);
      } else {
        const std::uint32_t offset = read.address - device->base();
        const unsigned shift = (offset & 3u) * 8u;
        const std::uint32_t bits = read.size == 4 ? read.bits : read.bits << shift;
        std::string fields = device->describe(offset & ~3u, bits);
        if (fields.empty()) {
          char text[16];
          std::snprintf(text, sizeof text, "+0x%03X", offset & ~3u);
          fields = text + (bits == 0xFFFFFFFFu ? std::string() : BitRuns(bits));
        }
        name = std::string(device->name()) + " " + fields + " (" + HexWord(read.address) + ")";
      }
    }
    names += names.empty() ? name : " and " + name;
  }
  return names.empty() ? "constants in flash" : names;
}

}  // namespace quorvel::sim
