// What precise faults rely on in unicorn's virtual TLB (UC_TLB_VIRTUAL with a TLB fill hook),
// pinned on the Cortex-M4 model: an access whose fill the hook refuses stops the CPU with PC
// at that instruction, after the instructions before it and before any after it (also inside
// an IT block, whose state is kept); a TLB flush from an MMIO callback applies to the next
// access of the same block; pages are 1 KiB.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kSram = 0x20000000u;
constexpr std::uint32_t kDevice = 0x40000000u;
constexpr std::uint32_t kRefusedPage = 0x40001000u;

// The engine, flash with code at 0, SRAM, and an MMIO region of 1 MiB at 0x40000000 whose
// pages at and above `refuse_from` the fill hook refuses.
class VirtualTlb : public ::testing::Test {
 protected:
  struct Closer {
    void operator()(uc_engine* engine) const { uc_close(engine); }
  };

  void Load(const std::vector<std::uint16_t>& code, std::uint32_t target) {
    uc_engine* raw = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), UC_ERR_OK);
    engine_.reset(raw);
    ASSERT_EQ(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M4), UC_ERR_OK);
    ASSERT_EQ(uc_ctl_tlb_mode(raw, UC_TLB_VIRTUAL), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(raw, 0, 0x1000, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(raw, kSram, 0x1000, UC_PROT_ALL), UC_ERR_OK);
    ASSERT_EQ(uc_mmio_map(raw, kDevice, 0x100000, &Read, this, &Write, this), UC_ERR_OK);
    ASSERT_EQ(uc_mem_write(raw, 0, code.data(), code.size() * 2), UC_ERR_OK);
    ASSERT_EQ(uc_mem_write(raw, kSram + 0x100, &target, 4), UC_ERR_OK);
    uc_hook hook = 0;
    ASSERT_EQ(uc_hook_add(raw, &hook, UC_HOOK_TLB_FILL, reinterpret_cast<void*>(&Fill), this, 1, 0),
              UC_ERR_OK);
    SetReg(UC_ARM_REG_R4, kSram);
    SetReg(UC_ARM_REG_R7, kSram + 0x100);
  }
  std::uint32_t Reg(int id) {
    std::uint32_t value = 0;
    uc_reg_read(engine_.get(), id, &value);
    return value;
  }
  void SetReg(int id, std::uint32_t value) { uc_reg_write(engine_.get(), id, &value); }
  std::uint32_t SramWord() {
    std::uint32_t value = 0;
    uc_mem_read(engine_.get(), kSram, &value, 4);
    return value;
  }
  uc_err Run(std::uint32_t from, std::uint32_t until) {
    return uc_emu_start(engine_.get(), from | 1u, until, 0, 0);
  }

  static bool Fill(uc_engine*, std::uint64_t vaddr, uc_mem_type, uc_tlb_entry* entry, void* user) {
    auto& self = *static_cast<VirtualTlb*>(user);
    self.fills_.push_back(static_cast<std::uint32_t>(vaddr));
    entry->paddr = vaddr;
    entry->perms = vaddr >= self.refuse_from_ && vaddr < kDevice + 0x100000u
                       ? UC_PROT_NONE
                       : static_cast<uc_prot>(UC_PROT_ALL);
    return true;
  }
  static std::uint64_t Read(uc_engine*, std::uint64_t offset, unsigned, void* user) {
    static_cast<VirtualTlb*>(user)->reads_.push_back(static_cast<std::uint32_t>(offset));
    return 0x55;
  }
  static void Write(uc_engine* engine, std::uint64_t, unsigned, std::uint64_t, void* user) {
    auto& self = *static_cast<VirtualTlb*>(user);
    self.refuse_from_ = kDevice;  // the whole region goes, as when a clock is turned off
    uc_ctl_flush_tlb(engine);
  }

  std::unique_ptr<uc_engine, Closer> engine_;
  std::uint32_t refuse_from_ = kRefusedPage;
  std::vector<std::uint32_t> fills_;
  std::vector<std::uint32_t> reads_;
};

// ldr r0, [r7]; movs r2, #1; ldr r1, [r0] (refused); movs r3, #7; str r3, [r4]; movs r5, #9;
// b .
const std::vector<std::uint16_t> kStraightLine = {0x6838, 0x2201, 0x6801, 0x2307,
                                                  0x6023, 0x2509, 0xE7FE};

TEST_F(VirtualTlb, RefusedLoadStopsAtItsInstructionWithNothingAfterItDone) {
  Load(kStraightLine, kRefusedPage + 0x404);
  EXPECT_EQ(Run(0, 0xC), UC_ERR_EXCEPTION);
  EXPECT_EQ(Reg(UC_ARM_REG_PC), 4u);
  EXPECT_EQ(Reg(UC_ARM_REG_R2), 1u) << "the instruction before it ran";
  EXPECT_EQ(Reg(UC_ARM_REG_R3), 0u) << "a later register write happened";
  EXPECT_EQ(SramWord(), 0u) << "a later store reached memory";
  EXPECT_TRUE(reads_.empty());
  ASSERT_FALSE(fills_.empty());
  EXPECT_EQ(fills_.back(), kRefusedPage + 0x400) << "fills name the 1 KiB page";
  std::uint32_t page_size = 0;
  ASSERT_EQ(uc_ctl_get_page_size(engine_.get(), &page_size), UC_ERR_OK);
  EXPECT_EQ(page_size, 0x400u);

  refuse_from_ = 0xFFFFFFFFu;  // let it through: the block goes on from the load
  EXPECT_EQ(Run(4, 0xC), UC_ERR_OK);
  EXPECT_EQ(reads_, std::vector<std::uint32_t>{0x1404u});
  EXPECT_EQ(Reg(UC_ARM_REG_R1), 0x55u);
  EXPECT_EQ(Reg(UC_ARM_REG_R5), 9u);
  EXPECT_EQ(SramWord(), 7u);
}

// ldr r0, [r7]; cmp r2, #0; itt eq; ldreq r1, [r0] (refused); moveq r3, #7; movs r5, #9; b .
TEST_F(VirtualTlb, RefusalInsideAnItBlockKeepsItsState) {
  Load({0x6838, 0x2A00, 0xBF04, 0x6801, 0x2307, 0x2509, 0xE7FE}, kRefusedPage);
  SetReg(UC_ARM_REG_R2, 0);
  EXPECT_EQ(Run(0, 0xC), UC_ERR_EXCEPTION);
  EXPECT_EQ(Reg(UC_ARM_REG_PC), 6u);
  EXPECT_EQ(Reg(UC_ARM_REG_R3), 0u);
  refuse_from_ = 0xFFFFFFFFu;
  uc_ctl_flush_tlb(engine_.get());
  EXPECT_EQ(Run(6, 0xC), UC_ERR_OK);
  EXPECT_EQ(Reg(UC_ARM_REG_R1), 0x55u);
  EXPECT_EQ(Reg(UC_ARM_REG_R3), 7u) << "the second instruction of the IT block ran as EQ";
  EXPECT_EQ(Reg(UC_ARM_REG_R5), 9u);
}

// ldr r0, [r7]; str r2, [r0] (its callback flushes); ldr r1, [r0, #4] (refused); movs r3, #7;
// movs r5, #9; b .
TEST_F(VirtualTlb, FlushFromAnMmioCallbackReachesTheNextAccessOfTheBlock) {
  Load({0x6838, 0x6002, 0x6841, 0x2307, 0x2509, 0xE7FE}, kDevice);
  EXPECT_EQ(Run(0, 0xA), UC_ERR_EXCEPTION);
  EXPECT_EQ(Reg(UC_ARM_REG_PC), 4u);
  EXPECT_EQ(Reg(UC_ARM_REG_R3), 0u);
  EXPECT_TRUE(reads_.empty());
}

}  // namespace
