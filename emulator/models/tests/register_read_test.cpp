// What a guest read of a register-table device gives, for each access kind, lane and size: the
// stored value's bytes for readable rows, 0 and a guest error for write-only rows, unknown
// offsets and misaligned accesses, and a read-to-clear row emptied by any read of it. Whole-word
// reads take a shorter path than the others; both must agree with this table. Tables whose rows
// are out of order or overlap are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "models/register_device.h"
#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

constexpr auto kRows = RegisterTable(std::array{
    Reg(0x00, "CTL").reset(0x87654321u),
    Reg(0x04, "STAT", Access::W1C).reset(0xF0),
    Reg(0x08, "ID", Access::RO).reset(0x1234),
    Reg(0x0C, "GO", Access::WO).reset(0x55),
    Reg(0x10, "LATCH", Access::RC),
    Reg(0x20, "DATA").spanning(0x10).reset(0xCAFEF00Du),
    Reg(0x30, "FIFO", Access::Fifo).reset(0x77),
});

class ReadDevice final : public RegisterDevice {
 public:
  explicit ReadDevice(Diagnostics& diagnostics)
      : RegisterDevice(diagnostics, "READS", 0x40000000, 0x1000, kRows) {}
  bool clocked() const override { return true; }
  void set_latch(std::uint32_t bits) { set_value(RowOf(kRows, 0x10), bits); }
  std::uint32_t latch() const { return value(RowOf(kRows, 0x10)); }
};

constexpr std::uint32_t kLatch = 0xA1B2C3D4u;

struct ReadCase {
  std::uint32_t offset;
  unsigned size;
  std::uint32_t value;
  const char* error;  // the guest error the read reports, nullptr for none
  bool side_effects;
  bool clears_latch;
};

TEST(RegisterRead, GivesTheStoredBytesOrAGuestErrorByAccessLaneAndSize) {
  const std::array<ReadCase, 22> cases = {{
      {0x00, 4, 0x87654321u, nullptr, false, false},
      {0x00, 2, 0x4321u, nullptr, false, false},
      {0x02, 2, 0x8765u, nullptr, false, false},
      {0x01, 2, 0x6543u, nullptr, false, false},
      {0x03, 1, 0x87u, nullptr, false, false},
      {0x04, 4, 0xF0u, nullptr, false, false},
      {0x08, 4, 0x1234u, nullptr, false, false},
      {0x09, 1, 0x12u, nullptr, false, false},
      {0x0C, 4, 0u, "write-only register GO", false, false},
      {0x0D, 1, 0u, "write-only register GO", false, false},
      {0x10, 4, kLatch, nullptr, true, true},
      {0x13, 1, 0xA1u, nullptr, true, true},
      {0x14, 4, 0u, "unknown offset", false, false},
      {0x1000, 4, 0u, "unknown offset", false, false},
      {0x02, 4, 0u, "misaligned 4-byte read", false, false},
      {0x03, 2, 0u, "misaligned 2-byte read", false, false},
      {0x00, 3, 0u, "misaligned 3-byte read", false, false},
      {0x00, 8, 0u, "misaligned 8-byte read", false, false},
      {0x2C, 4, 0xCAFEF00Du, nullptr, false, false},
      {0x26, 2, 0xCAFEu, nullptr, false, false},
      {0x30, 4, 0x77u, nullptr, true, false},
      {0x12, 4, 0u, "misaligned 4-byte read", true, false},
  }};
  for (const ReadCase& c : cases) {
    for (const bool observed : {false, true}) {
      testing::RecordingDiagnostics diagnostics;
      ReadDevice device(diagnostics);
      device.set_latch(kLatch);
      std::uint32_t value = 0;
      if (observed) {
        const MmioDevice::ObservedRead read = device.read_observed(c.offset, c.size);
        value = read.value;
        EXPECT_EQ(read.side_effects, c.side_effects) << "offset " << c.offset << " size " << c.size;
      } else {
        EXPECT_EQ(device.read_has_side_effects(c.offset), c.side_effects)
            << "offset " << c.offset << " size " << c.size;
        value = device.read(c.offset, c.size);
      }
      EXPECT_EQ(value, c.value) << "offset " << c.offset << " size " << c.size;
      EXPECT_EQ(device.latch(), c.clears_latch ? 0u : kLatch)
          << "offset " << c.offset << " size " << c.size;
      if (c.error != nullptr) {
        diagnostics.expect_guest_error(c.error);
      }
      EXPECT_EQ(diagnostics.unclaimed(), "") << "offset " << c.offset << " size " << c.size;
    }
  }
}

// The word lookup gives each row the words it spans, which needs rows in ascending order that
// do not overlap; a table that breaks this is refused when the device is built.
class TableDevice final : public RegisterDevice {
 public:
  TableDevice(Diagnostics& diagnostics, std::span<const RegisterInfo> rows)
      : RegisterDevice(diagnostics, "TABLE", 0x40000000, 0x1000, rows) {}
  bool clocked() const override { return true; }
};

TEST(RegisterRead, TablesOutOfOrderOrOverlappingAreRefused) {
  testing::RecordingDiagnostics diagnostics;
  constexpr std::array kReversed = {Reg(0x08, "B"), Reg(0x00, "A")};
  constexpr std::array kOverlapping = {Reg(0x00, "WIDE").spanning(8), Reg(0x04, "INSIDE")};
  constexpr std::array kAdjacent = {Reg(0x00, "WIDE").spanning(8), Reg(0x08, "NEXT")};
  EXPECT_THROW(TableDevice(diagnostics, kReversed), std::invalid_argument);
  EXPECT_THROW(TableDevice(diagnostics, kOverlapping), std::invalid_argument);
  const TableDevice adjacent(diagnostics, kAdjacent);
  ASSERT_NE(adjacent.find_register(0x04), nullptr);
  EXPECT_EQ(adjacent.find_register(0x04)->name, "WIDE");
  ASSERT_NE(adjacent.find_register(0x08), nullptr);
  EXPECT_EQ(adjacent.find_register(0x08)->name, "NEXT");
  EXPECT_EQ(adjacent.find_register(0x0C), nullptr);
}

}  // namespace
}  // namespace quorvel::sim
