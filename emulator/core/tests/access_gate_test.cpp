// The TLB permissions of each kind of page: data only where every address of the page is
// backed (a clocked device for peripheral pages and their bit-band alias), execute everywhere;
// grants remembered until forgotten, and a clock turned off noticed; the default memory map's
// execute-never regions.
#include "core/access_gate.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/tests/block_device.h"

namespace quorvel::sim {
namespace {

using test::Block;

// Asks a gate for the permissions of whole 1 KiB pages on a board with three devices, then checks
// the rule for executable addresses. A query that grants data access also leaves a grant tied to
// the device's clock, so the clock test has to query before it turns a clock off. Execute
// permission is given even for device pages; whether code may run at an address is a separate
// question, answered from the address alone.
constexpr std::uint32_t kR = AccessGate::kRead, kW = AccessGate::kWrite, kX = AccessGate::kExecute;

// The devices are declared ahead of the page table they are attached to, so they outlive it on
// destruction.
struct Fixture {
  Fixture() {
    pages.attach(gpio);
    pages.attach(uart);
    pages.attach(small);
  }
  Block gpio{0x40004000, 0x1000};
  Block uart{0x4000C000, 0x1000};
  Block small{0x40020000, 0x200};  // half of a 1 KiB page
  MmioPages pages;
};

TEST(AccessGate, PermissionsFollowWhatBacksTheWholePage) {
  Fixture board;
  board.uart.clocked_ = false;
  AccessGate gate(board.pages, 0x400);
  struct Case {
    const char* what;
    std::uint32_t page;
    std::uint32_t permissions;
  };
  // A 0x400-byte alias page stands for 0x400 / 32 = 32 bytes of its target. The half-page device
  // therefore fails on its own page but passes through its alias: 0x20000 * 32 reaches 0x40020000
  // to 0x4002001F, all backed, while 0x20200 * 32 starts at the first byte past the device.
  for (const Case c : {
           Case{"flash", 0x00000000, kR | kX},
           Case{"last flash page", 0x0003FC00, kR | kX},
           Case{"past flash", 0x00040000, kX},
           Case{"SRAM", 0x20000000, kR | kW | kX},
           Case{"last SRAM page", 0x20007C00, kR | kW | kX},
           Case{"past SRAM", 0x20008000, kX},
           Case{"SRAM alias", 0x22000000, kR | kW | kX},
           Case{"alias of the last SRAM bytes", 0x220FFC00, kR | kW | kX},
           Case{"alias past SRAM", 0x22100000, kX},
           Case{"clocked device", 0x40004400, kR | kW | kX},
           Case{"device whose clock is off", 0x4000C000, kX},
           Case{"no device", 0x40008000, kX},
           Case{"device over half the page", 0x40020000, kX},
           Case{"alias of a clocked device", 0x42000000 + 0x4000 * 32, kR | kW | kX},
           Case{"alias of a device whose clock is off", 0x42000000 + 0xC000 * 32, kX},
           Case{"alias of a device's first half page", 0x42000000 + 0x20000 * 32, kR | kW | kX},
           Case{"alias of no device", 0x42000000 + 0x20200 * 32, kX},
           Case{"System Control Space", 0xE000EC00, kR | kW | kX},
           Case{"external RAM", 0x60000000, kX},
           Case{"other system space", 0xE0001000, kX},
       }) {
    EXPECT_EQ(gate.permissions(c.page), c.permissions) << c.what;
  }
}

TEST(AccessGate, ClockTurnedOffUnderAGrantIsNoticedUntilForgotten) {
  Fixture board;
  AccessGate gate(board.pages, 0x400);
  EXPECT_EQ(gate.permissions(0x4000C000) & kR, kR);
  EXPECT_FALSE(gate.grant_lost());
  board.gpio.clocked_ = false;  // no grant relies on it
  EXPECT_FALSE(gate.grant_lost());
  board.uart.clocked_ = false;
  EXPECT_TRUE(gate.grant_lost());
  // The loss stays reported until the grants are dropped; the next query then decides from the
  // clock as it stands.
  gate.forget_grants();
  EXPECT_FALSE(gate.grant_lost());
  EXPECT_EQ(gate.permissions(0x4000C000) & kR, 0u);
  EXPECT_FALSE(gate.grant_lost()) << "a refusal relies on nothing";
}

TEST(AccessGate, ExecuteNeverRegionsOfTheDefaultMemoryMap) {
  // 0x3FFFFFFE and 0x9FFFFFFE are the last halfwords before an execute-never region begins.
  for (const std::uint32_t address :
       {0x00000000u, 0x20000000u, 0x3FFFFFFEu, 0x60000000u, 0x9FFFFFFEu}) {
    EXPECT_TRUE(AccessGate::executable(address)) << std::hex << address;
  }
  for (const std::uint32_t address :
       {0x40000000u, 0x5FFFFFFEu, 0xA0000000u, 0xE000E000u, 0xFFFFFFF8u}) {
    EXPECT_FALSE(AccessGate::executable(address)) << std::hex << address;
  }
}

}  // namespace
}  // namespace quorvel::sim
