// Raw unicorn speed for tools/bench.sh, on the same engine set-up as the board emulator.
//   raw_unicorn_bench IMAGE.elf [--block-hook]
//       runs a benchmark image from the reset vector to the symbol LoopDone, with no hooks or
//       with one empty block hook (the floor of any per-block instruction counting); prints
//       guest MIPS, counting the delay loop's instructions (2 per round) from r0 at its start.
//   raw_unicorn_bench --memory-cost
//       runs loops of four word stores, or loads, to SRAM, and prints nanoseconds per access:
//       what the guest's memory traffic costs inside unicorn, before any emulator code runs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/cpu.h"
#include "core/elf_image.h"

namespace {

using namespace quorvel::sim;

void EmptyBlockHook(uc_engine*, std::uint64_t, std::uint32_t, void*) {}

int RunImage(const char* path, bool block_hook) {
  const ElfImage image = ElfImage::Load(path);
  const auto done = image.find_symbol("LoopDone");
  const auto loop = image.find_symbol("BusyLoop");
  if (!done || !loop) {
    std::fprintf(stderr, "raw_unicorn_bench: the image lacks BusyLoop/LoopDone\n");
    return 2;
  }
  Cpu cpu;
  cpu.map_ram(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
  cpu.map_ram(kSram.base, kSram.size, UC_PROT_ALL);
  for (const ImageSegment& segment : image.segments()) {
    cpu.write(segment.address, segment.bytes);
  }
  if (block_hook) {
    cpu.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmptyBlockHook), nullptr);
  }
  std::uint32_t sp = 0, pc = 0;
  cpu.read_u32(0, sp);
  cpu.read_u32(4, pc);
  cpu.set_reg(UC_ARM_REG_SP, sp);
  // Run to the loop first, to read the count it will spin for.
  if (cpu.start(pc, loop->address) != UC_ERR_OK) return 1;
  const std::uint32_t rounds = cpu.reg(UC_ARM_REG_R0);
  const auto start = std::chrono::steady_clock::now();
  if (cpu.start(loop->address, done->address) != UC_ERR_OK) return 1;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double instructions = 2.0 * rounds;
  std::printf("{\"instructions\":%.0f,\"wall_seconds\":%.6f,\"guest_mips\":%.1f}\n", instructions,
              wall, instructions / wall / 1e6);
  return 0;
}

// Nanoseconds per access of `rounds` rounds of four accesses (str or ldr r1, [r2, #0..12]) and
// the loop's subs/bne, less the same loop with the accesses replaced by nops.
double AccessCost(bool stores, std::uint32_t rounds) {
  auto run = [rounds](const std::uint16_t(&code)[7]) {
    Cpu cpu;
    cpu.map_ram(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
    cpu.map_ram(kSram.base, kSram.size, UC_PROT_ALL);
    std::uint8_t bytes[sizeof code];
    std::memcpy(bytes, code, sizeof code);
    cpu.write(0x100, bytes);
    cpu.set_reg(UC_ARM_REG_R0, rounds);
    cpu.set_reg(UC_ARM_REG_R2, kSram.base + 0x100);
    const auto start = std::chrono::steady_clock::now();
    if (cpu.start(0x100, 0x10C) != UC_ERR_OK) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // str/ldr r1, [r2, #0], [r2, #4], [r2, #8], [r2, #12]; subs r0, #1; bne; b .
  const std::uint16_t store_loop[7] = {0x6011, 0x6051, 0x6091, 0x60D1, 0x3801, 0xD1F9, 0xE7FE};
  const std::uint16_t load_loop[7] = {0x6811, 0x6851, 0x6891, 0x68D1, 0x3801, 0xD1F9, 0xE7FE};
  const std::uint16_t nop_loop[7] = {0xBF00, 0xBF00, 0xBF00, 0xBF00, 0x3801, 0xD1F9, 0xE7FE};
  const double with = run(stores ? store_loop : load_loop);
  const double without = run(nop_loop);
  return (with - without) / (4.0 * rounds) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--memory-cost") {
      const double store_ns = AccessCost(true, 1'000'000);
      const double load_ns = AccessCost(false, 20'000'000);
      std::printf("{\"sram_store_ns\":%.1f,\"sram_load_ns\":%.2f}\n", store_ns, load_ns);
      return 0;
    }
    if (argc == 2 || (argc == 3 && std::string(argv[2]) == "--block-hook")) {
      return RunImage(argv[1], argc == 3);
    }
    std::fprintf(stderr,
                 "usage: raw_unicorn_bench IMAGE.elf [--block-hook] | raw_unicorn_bench "
                 "--memory-cost\n");
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "raw_unicorn_bench: %s\n", error.what());
    return 1;
  }
}
