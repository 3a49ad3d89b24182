// The register table as the single source: access kinds, writable masks, sub-word merging,
// read-to-clear, tagged bits reported once, generated rows and their names, and every model's
// reset() restoring exactly its power-on register state.
#include "models/register_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "models/adc_model.h"
#include "models/gpio_model.h"
#include "models/tests/model_fakes.h"
#include "models/uart_model.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

constexpr auto kTable = RegisterTable(
    std::array{
        Reg(0x00, "CTL")
            .reset(0x30)
            .writable(0xFF0F)
            .tag(0x0100, "the odd mode")
            .tag(0x0200, "the even mode"),
        Reg(0x04, "STAT", Access::W1C).reset(0xF0).writable(0x7F),
        Reg(0x08, "ID", Access::RO).reset(0x1234),
        Reg(0x0C, "GO", Access::WO).writable(0xF),
        Reg(0x10, "LATCH", Access::RC),
    },
    Repeated<3>(Reg(0x40, "CH").named("VAL"), 8));
static_assert(RegisterTableIsSorted(kTable));
static_assert(RowOf(kTable, 0x50) == 7);

// A model with no behaviour of its own: what the base class does alone.
class PlainDevice final : public RegisterDevice {
 public:
  explicit PlainDevice(Diagnostics& diagnostics)
      : RegisterDevice(diagnostics, "PLAIN", 0x40000000, 0x1000, kTable) {}
  bool clocked() const override { return true; }
  void reset() { reset_registers(); }
  void set_latch(std::uint32_t bits) { set_value(RowOf(kTable, 0x10), bits); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stores;  // (value, previous)

 protected:
  void store(const RegisterInfo& /*reg*/, std::uint32_t /*offset*/, std::uint32_t value,
             std::uint32_t previous) override {
    stores.emplace_back(value, previous);
  }
};

class RegisterDeviceTest : public ::testing::Test {
 protected:
  TestBoard board;
  PlainDevice device{board.diagnostics};
};

TEST_F(RegisterDeviceTest, WritableMaskKeepsTheOtherBits) {
  device.write(0x00, 4, 0xFFFFFFF0);
  EXPECT_EQ(device.read(0x00, 4), 0xFF30u) << "bits 7:4 and 31:16 are not writable";
  ASSERT_EQ(device.stores.size(), 1u);
  EXPECT_EQ(device.stores[0], std::make_pair(0xFF30u, 0x30u));
  board.diagnostics.expect_guest_error("the odd mode is not modelled");
  board.diagnostics.expect_guest_error("the even mode is not modelled");
}

TEST_F(RegisterDeviceTest, SubWordWriteMergesWithTheCurrentValue) {
  device.write(0x01, 1, 0x0C);  // byte 1 only
  EXPECT_EQ(device.read(0x00, 4), 0x0C30u);
  EXPECT_EQ(device.read(0x01, 1), 0x0Cu);
}

TEST_F(RegisterDeviceTest, WriteOneClearsOnlyTheWrittenWritableBits) {
  device.write(0x04, 4, 0xFFFFFF30);
  EXPECT_EQ(device.read(0x04, 4), 0xC0u) << "0x30 cleared; bit 7 is outside the mask";
  EXPECT_EQ(device.stores.back().first, 0x30u) << "the model hears the bits cleared";
}

TEST_F(RegisterDeviceTest, ReadOnlyAndWriteOnlyAccessesAreGuestErrors) {
  device.write(0x08, 4, 1);
  board.diagnostics.expect_guest_error("read-only register ID");
  EXPECT_EQ(device.read(0x08, 4), 0x1234u);
  EXPECT_EQ(device.read(0x0C, 4), 0u);
  board.diagnostics.expect_guest_error("write-only register GO");
  device.write(0x0C, 4, 0xFF);
  EXPECT_EQ(device.stores.back().first, 0xFu) << "write-only values are masked too";
  EXPECT_TRUE(device.stores.size() == 1) << "the read-only write reached no store";
}

TEST_F(RegisterDeviceTest, ReadToClearReturnsTheValueOnce) {
  EXPECT_TRUE(device.read_has_side_effects(0x10));
  EXPECT_FALSE(device.read_has_side_effects(0x00));
  device.set_latch(0x5);
  EXPECT_EQ(device.read(0x10, 4), 0x5u);
  EXPECT_EQ(device.read(0x10, 4), 0x0u);
}

TEST_F(RegisterDeviceTest, TaggedBitsAreReportedOncePerField) {
  for (int i = 0; i < 3; ++i) {
    device.write(0x00, 4, 0x0100);
  }
  device.write(0x00, 4, 0x0000);
  EXPECT_EQ(board.diagnostics.errors.size(), 1u);
  board.diagnostics.expect_guest_error("the odd mode is not modelled");
}

TEST_F(RegisterDeviceTest, ResetGivesEveryRowItsTableValue) {
  device.write(0x00, 4, 0xFF0F);
  device.write(0x04, 4, 0xFF);
  device.write(0x48, 4, 7);
  board.diagnostics.errors.clear();
  device.reset();
  EXPECT_EQ(device.read(0x00, 4), 0x30u);
  EXPECT_EQ(device.read(0x04, 4), 0xF0u);
  EXPECT_EQ(device.read(0x48, 4), 0u);
}

TEST_F(RegisterDeviceTest, GeneratedRowsAreNumberedAndUnknownGapsRefused) {
  ASSERT_NE(device.find_register(0x50), nullptr);
  EXPECT_EQ(RegisterName(*device.find_register(0x40)), "CHVAL0");
  EXPECT_EQ(RegisterName(*device.find_register(0x50)), "CHVAL2");
  EXPECT_EQ(device.find_register(0x44), nullptr);
  device.write(0x44, 4, 1);
  board.diagnostics.expect_guest_error("unknown offset 0x00000044");
}

// The lookup by word offset answers what the table says for every word: a row spanning several
// words, a word past a span before the next row, a gap, and offsets past the last row.
constexpr auto kSpans = RegisterTable(std::array{
    Reg(0x00, "A"),
    Reg(0x08, "WINDOW").spanning(0x0C),
    Reg(0x20, "B"),
    Reg(0x30, "TAIL").spanning(0x08),
});
static_assert(RegisterTableIsSorted(kSpans));

class SpanDevice final : public RegisterDevice {
 public:
  explicit SpanDevice(Diagnostics& diagnostics)
      : RegisterDevice(diagnostics, "SPANS", 0x40000000, 0x1000, kSpans) {}
  bool clocked() const override { return true; }
};

TEST(RegisterLookup, EveryWordFindsTheRowThatSpansIt) {
  TestBoard board;
  const SpanDevice device(board.diagnostics);
  const std::vector<std::pair<std::uint32_t, const char*>> expected = {
      {0x00, "A"},     {0x04, nullptr}, {0x08, "WINDOW"}, {0x0C, "WINDOW"}, {0x10, "WINDOW"},
      {0x14, nullptr}, {0x1C, nullptr}, {0x20, "B"},      {0x24, nullptr},  {0x30, "TAIL"},
      {0x34, "TAIL"},  {0x38, nullptr}, {0x3C, nullptr},  {0xFFC, nullptr}, {0x10000, nullptr},
  };
  for (const auto& [offset, name] : expected) {
    const RegisterInfo* reg = device.find_register(offset);
    if (name == nullptr) {
      EXPECT_EQ(reg, nullptr) << "offset " << offset;
    } else {
      ASSERT_NE(reg, nullptr) << "offset " << offset;
      EXPECT_EQ(reg->name, name) << "offset " << offset;
    }
  }
  // An offset inside a word finds the same row as the word itself.
  ASSERT_NE(device.find_register(0x0E), nullptr);
  EXPECT_EQ(device.find_register(0x0E)->name, "WINDOW");
  EXPECT_EQ(device.find_register(0x15), nullptr);
}

// The core reads through read_observed, which answers from one row lookup: at every offset and
// size it gives what read_has_side_effects and read give, changes the same state and reports
// the same guest errors (unknown offsets, a write-only register, misaligned reads).
TEST(RegisterDevice, ObservedReadIsTheReadAndItsSideEffectFlag) {
  testing::RecordingDiagnostics observed_errors;
  testing::RecordingDiagnostics read_errors;
  PlainDevice device{observed_errors};
  PlainDevice twin{read_errors};
  for (const unsigned size : {4u, 2u, 1u}) {
    for (std::uint32_t offset = 0; offset < 0x60; ++offset) {
      device.set_latch(0xA5A5A5A5u);
      twin.set_latch(0xA5A5A5A5u);
      const bool side_effects = twin.read_has_side_effects(offset);
      const std::uint32_t value = twin.read(offset, size);
      const MmioDevice::ObservedRead observed = device.read_observed(offset, size);
      EXPECT_EQ(observed.value, value) << "offset " << offset << " size " << size;
      EXPECT_EQ(observed.side_effects, side_effects) << "offset " << offset << " size " << size;
      EXPECT_EQ(device.read(0x10, 4), twin.read(0x10, 4)) << "the latch after offset " << offset;
    }
  }
  EXPECT_EQ(observed_errors.unclaimed(), read_errors.unclaimed());
  EXPECT_FALSE(read_errors.errors.empty()) << "the sweep reached rows that report";
  EXPECT_TRUE(device.read_observed(0x10, 4).side_effects);
  EXPECT_TRUE(device.read_observed(0x12, 1).side_effects) << "a byte of a read-to-clear row";
  EXPECT_FALSE(device.read_observed(0x48, 4).side_effects);
}

// Every model: scribbling over the whole block and then reset() reads back exactly what a
// freshly built model reads. State kept outside the register table, or a reset value stated
// in a second place that disagrees, shows up here.
struct ModelCase {
  const char* name;
  std::function<std::unique_ptr<RegisterDevice>(BoardContext&)> make;
  std::function<void(RegisterDevice&)> reset;
  std::function<void(RegisterDevice&)> unlock = [](RegisterDevice&) {};
};

std::vector<std::uint32_t> ReadAll(RegisterDevice& device) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t offset = 0; offset < device.size(); offset += 4) {
    words.push_back(device.read_has_side_effects(offset) ? 0u : device.read(offset, 4));
  }
  return words;
}

// Opens the commit lock so that the scribbling reaches the protected pins too.
void UnlockGpio(RegisterDevice& device) {
  device.write(0x520, 4, GpioModel::kUnlockKey);
  device.write(0x524, 4, 0xFF);
}

class ModelReset : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelReset, ResetRestoresThePowerOnRegisters) {
  TestBoard board;
  const ModelCase& c = GetParam();
  auto device = c.make(board.context);
  const std::vector<std::uint32_t> fresh = ReadAll(*device);
  for (std::uint32_t value : {0xFFFFFFFFu, 0x5A5A5A5Au}) {
    c.unlock(*device);
    for (std::uint32_t offset = 0; offset < device->size(); offset += 4) {
      device->write(offset, 4, value);
    }
  }
  board.scheduler.advance(1000);
  c.reset(*device);
  EXPECT_EQ(ReadAll(*device), fresh);
  board.diagnostics.warnings.clear();
  board.diagnostics.errors.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelReset,
    ::testing::Values(
        ModelCase{"Adc",
                  [](BoardContext& context) {
                    return std::make_unique<AdcModel>(context, 0, AdcModel::kAdc0Base);
                  },
                  [](RegisterDevice& d) { static_cast<AdcModel&>(d).reset(); }},
        ModelCase{"Uart",
                  [](BoardContext& context) {
                    return std::make_unique<UartModel>(context, 1, UartModel::Base(1));
                  },
                  [](RegisterDevice& d) { static_cast<UartModel&>(d).reset(); }},
        ModelCase{"GpioC",
                  [](BoardContext& context) {
                    return std::make_unique<GpioModel>(context, 'C', GpioModel::ApbBase('C'));
                  },
                  [](RegisterDevice& d) { static_cast<GpioModel&>(d).reset(); }, UnlockGpio},
        ModelCase{"GpioF",
                  [](BoardContext& context) {
                    return std::make_unique<GpioModel>(context, 'F', GpioModel::ApbBase('F'));
                  },
                  [](RegisterDevice& d) { static_cast<GpioModel&>(d).reset(); }, UnlockGpio}),
    [](const ::testing::TestParamInfo<ModelCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvel::sim
