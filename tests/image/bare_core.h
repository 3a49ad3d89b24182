// A bare Cortex-M4F core (unicorn) holding the firmware image, for running the start-up code
// from reset: flash with the image's load bytes, SRAM filled with a known pattern, and the
// System Control Space page as plain memory so that CPACR can be preset and read back. It
// models no peripheral, no NVIC and no exception entry; a BKPT stops the run and is reported.
// Every memory write is logged with the address of the instruction that made it.
#ifndef QUORVEL_TESTS_IMAGE_BARE_CORE_H
#define QUORVEL_TESTS_IMAGE_BARE_CORE_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "elf_view.h"

namespace quorvel::image {

inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 32 * 1024;
inline constexpr std::uint32_t kScsBase = 0xE000E000;
inline constexpr std::uint32_t kCpacr = 0xE000ED88;
inline constexpr std::uint8_t kSramFill = 0xA5;

struct MemoryWrite {
  std::uint32_t pc;
  std::uint32_t addr;
  std::uint32_t size;
  std::uint32_t value;
};

enum class StopReason { kReachedUntil, kBreakpoint, kOtherException, kInstructionLimit, kFault };

struct RunResult {
  StopReason reason = StopReason::kFault;
  std::uint32_t pc = 0;
  std::uint32_t intno = 0;  // unicorn's exception number, for kBreakpoint and kOtherException
  uc_err error = UC_ERR_OK;
};

class BareCore {
 public:
  // Maps flash (the image's stored bytes, `flash` when given instead), SRAM and the SCS page.
  explicit BareCore(const ElfView& image, const std::vector<std::uint8_t>* flash = nullptr);

  std::uint32_t Reg(int reg) const;
  void SetReg(int reg, std::uint32_t value);
  std::uint32_t Read32(std::uint32_t addr) const;
  std::vector<std::uint8_t> Read(std::uint32_t addr, std::size_t size) const;
  void Write32(std::uint32_t addr, std::uint32_t value);

  // Runs Thumb code from `start` until the PC reaches `until`, a BKPT or another exception
  // is raised, the core faults, or `max_instructions` have run.
  RunResult Run(std::uint32_t start, std::uint32_t until, std::size_t max_instructions);

  const std::vector<MemoryWrite>& writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

 private:
  struct EngineCloser {
    void operator()(uc_engine* uc) const { uc_close(uc); }
  };

  static void OnWrite(uc_engine* uc, uc_mem_type type, std::uint64_t addr, int size,
                      std::int64_t value, void* self);
  static void OnInterrupt(uc_engine* uc, std::uint32_t intno, void* self);

  std::unique_ptr<uc_engine, EngineCloser> uc_;
  std::vector<MemoryWrite> writes_;
  std::optional<std::uint32_t> exception_;  // set by the interrupt hook, taken by Run
};

}  // namespace quorvel::image

#endif
