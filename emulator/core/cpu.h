// RAII owner of one unicorn engine set up as the Cortex-M4F: ARM + Thumb mode with the
// Cortex-M4 CPU model (UC_MODE_MCLASS would force a v8-M core in unicorn 2.0.1). Wraps the
// C API so that callers never see a raw uc_engine or an unchecked error code. The constructor
// sets the engine up and leaves the process's transparent-huge-pages switch as it was. Memory
// mapped with map_ram_host lives in buffers the Cpu owns; they outlive the engine.
#ifndef QUORVEL_EMULATOR_CORE_CPU_H
#define QUORVEL_EMULATOR_CORE_CPU_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::sim {

class CpuError : public std::runtime_error {
 public:
  CpuError(const std::string& what, uc_err err);
  uc_err code() const { return code_; }

 private:
  uc_err code_;
};

class Cpu {
 public:
  Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;
  ~Cpu() = default;

  uc_engine* engine() const { return engine_.get(); }

  void map_ram(std::uint32_t base, std::uint32_t size, std::uint32_t prot);
  // Maps RAM backed by a buffer owned here and returns it, for host access without a
  // call into unicorn. Host writes through the pointer bypass unicorn's translated-code
  // bookkeeping: use write() where code may have been translated from the range.
  // `fill` is the content before anything is written (0xFF for erased flash).
  std::uint8_t* map_ram_host(std::uint32_t base, std::uint32_t size, std::uint32_t prot,
                             std::uint8_t fill = 0);
  void map_mmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t on_read,
                uc_cb_mmio_write_t on_write, void* context);
  // Installs a hook for [begin, end]; begin > end covers every address. Returns its handle.
  uc_hook add_hook(int type, void* callback, void* context, std::uint64_t begin = 1,
                   std::uint64_t end = 0);
  // Hooks installed through add_hook so far.
  std::size_t hooks_added() const { return hooks_.size(); }
  // Moves the address range of a hook installed here, keeping every translation made so far:
  // unicorn 2.1 has no call for it, and uc_hook_del drops every translation the hook was
  // compiled into. The range is written into unicorn's own record of the hook, once that record
  // is seen to hold, where unicorn 2.1.1 keeps them, the type, range, callback and context the
  // hook was installed with; false, changing nothing, when it does not. unicorn looks at the
  // range when it translates a block (whether the callback is compiled in) and when it runs.
  bool set_hook_range(uc_hook hook, std::uint64_t begin, std::uint64_t end);

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  // Several 32-bit registers in one call (at most kMaxBatch), read or written in list order.
  static constexpr std::size_t kMaxBatch = 32;
  void read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const;
  void write_regs(std::span<const int> ids, std::span<const std::uint32_t> values);
  // Registers of any width up to 64 bits in one call (at most kMaxBatch), each in a 64-bit slot
  // (a 32-bit register in its low word): D registers beside core registers, in list order.
  void read_regs_wide(std::span<const int> ids, std::span<std::uint64_t> values) const;
  void write_regs_wide(std::span<const int> ids, std::span<const std::uint64_t> values);
  // S<first>, S<first + 1>, ... as raw bits, one call for all of them.
  void read_sregs(unsigned first, std::span<std::uint32_t> bits) const;
  void write_sregs(unsigned first, std::span<const std::uint32_t> bits);
  float sreg(unsigned index) const;  // S0..S31 as raw bits via a float view
  std::uint32_t sreg_bits(unsigned index) const;
  void set_sreg_bits(unsigned index, std::uint32_t bits);

  // Host access to guest memory (ignores guest permissions). False when unmapped.
  bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  bool read_u32(std::uint32_t address, std::uint32_t& value) const;
  bool write_u32(std::uint32_t address, std::uint32_t value);
  // Counts successful write() calls, so that the run loop notices memory changed from outside.
  std::uint64_t host_writes() const { return host_writes_; }

  uc_err start(std::uint32_t pc, std::uint32_t until);
  void stop();

 private:
  struct Closer {
    void operator()(uc_engine* engine) const { uc_close(engine); }
  };
  struct Release {
    void operator()(std::uint8_t* buffer) const { std::free(buffer); }
  };
  // Declared before the engine so that the buffers go after it.
  std::vector<std::unique_ptr<std::uint8_t, Release>> buffers_;
  std::unique_ptr<uc_engine, Closer> engine_;
  std::uint64_t host_writes_ = 0;
  struct InstalledHook {
    uc_hook handle;
    int type;
    void* callback;
    void* context;
    std::uint64_t begin, end;
  };
  std::vector<InstalledHook> hooks_;
};

}  // namespace quorvel::sim

#endif
