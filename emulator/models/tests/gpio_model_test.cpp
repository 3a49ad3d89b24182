// GPIO: masked data, output-change reports, the commit lock of PC0-3/PD7/PF0, analog mode,
// pin interrupts, missing pins, port C's reset state, clock gating through system control and
// the choice of aperture (GPIOHBCTL).
#include "models/gpio_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "models/gpio_aperture.h"
#include "models/sysctl_model.h"
#include "models/tests/model_fakes.h"

namespace quorvel::sim {
namespace {

using testing::RecordingEvents;
using testing::TestBoard;

// Each test drives a GpioModel through register reads and writes, with set_external_level standing
// in for the wiring outside the chip, and then checks read-back values and what the recorders of
// TestBoard caught. The fixture's make() builds a model in its reset state on the shared board, so
// a test writes just the registers that must differ from reset. Warnings and guest errors have to
// be claimed before the board is destroyed, so a test without a claim also proves that its
// accesses raised none. The last two tests replace the fake clocks with a real SysCtlModel,
// because clocked() then depends on its registers and on scheduler time.
constexpr std::uint32_t kDataAll = 0x3FC;
constexpr std::uint32_t kDir = 0x400;
constexpr std::uint32_t kIs = 0x404;
constexpr std::uint32_t kIbe = 0x408;
constexpr std::uint32_t kIev = 0x40C;
constexpr std::uint32_t kIm = 0x410;
constexpr std::uint32_t kRis = 0x414;
constexpr std::uint32_t kMis = 0x418;
constexpr std::uint32_t kIcr = 0x41C;
constexpr std::uint32_t kAfsel = 0x420;
constexpr std::uint32_t kDr2r = 0x500;
constexpr std::uint32_t kDr8r = 0x508;
constexpr std::uint32_t kPur = 0x510;
constexpr std::uint32_t kPdr = 0x514;
constexpr std::uint32_t kDen = 0x51C;
constexpr std::uint32_t kLock = 0x520;
constexpr std::uint32_t kCr = 0x524;
constexpr std::uint32_t kAmsel = 0x528;
constexpr std::uint32_t kPctl = 0x52C;
constexpr std::uint32_t kKey = 0x4C4F434B;

class GpioTest : public ::testing::Test {
 protected:
  TestBoard board;
  // Every model made in one test shares the board, so their pin reports, interrupts and
  // diagnostics land in the same recorders.
  GpioModel make(char port) { return GpioModel(board.context, port, GpioModel::ApbBase(port)); }
};

// The mask becomes the offset when shifted left by 2: 0x10 gives 0x040, which reaches pin 4 alone,
// and 0xFF gives 0x3FC, which is kDataAll.
struct MaskedCase {
  std::uint32_t mask;    // address bits 9:2
  std::uint32_t value;   // written through that alias
  std::uint32_t expect;  // all-pins read afterwards, starting from 0xA5
};

class GpioMaskedData : public GpioTest, public ::testing::WithParamInterface<MaskedCase> {};

TEST_P(GpioMaskedData, WriteChangesOnlyMaskedPinsAndReadMasks) {
  GpioModel a = make('A');
  // All eight pins become digital outputs, so a data read returns the levels written and not
  // outside ones.
  a.write(kDir, 4, 0xFF);
  a.write(kDen, 4, 0xFF);
  a.write(kDataAll, 4, 0xA5);
  const MaskedCase& c = GetParam();
  // With mask 0xF0 and value 0x0F, the upper four pins take 0 and the lower four keep the 5 of
  // 0xA5, which leaves 0x05.
  a.write(c.mask << 2, 4, c.value);
  EXPECT_EQ(a.read(kDataAll, 4), c.expect);
  EXPECT_EQ(a.read(c.mask << 2, 4), c.expect & c.mask) << "a read returns 0 for unmasked pins";
}

INSTANTIATE_TEST_SUITE_P(Aliases, GpioMaskedData,
                         ::testing::Values(MaskedCase{0x10, 0xFF, 0xB5},  // PA4 only
                                           MaskedCase{0x10, 0x00, 0xA5},
                                           MaskedCase{0x01, 0x00, 0xA4},
                                           MaskedCase{0x00, 0xFF, 0xA5},  // no pin at all
                                           MaskedCase{0xF0, 0x0F, 0x05},
                                           MaskedCase{0xFF, 0x3C, 0x3C}));

TEST_F(GpioTest, ReportsOnlyGpioOutputLevelChanges) {
  GpioModel a = make('A');
  a.write(0x040, 4, 0x10);  // PA4 data high while still an input: nothing to report
  a.write(kDir, 4, 0x10);
  EXPECT_TRUE(board.events.pins.empty()) << "digital function still off";
  // DEN completes the output path, so the high level stored earlier is reported here, as the first
  // expected entry.
  a.write(kDen, 4, 0x10);
  a.write(0x040, 4, 0x00);
  a.write(0x040, 4, 0x00);  // same level again: no report
  a.write(0x040, 4, 0x10);
  a.write(kAfsel, 4, 0x10);  // handed to a peripheral: no longer a GPIO output
  a.write(0x040, 4, 0x00);
  // The final 0 in each entry is the time stamp; this test does not advance the scheduler. The
  // write after AFSEL adds no fourth entry.
  const std::vector<RecordingEvents::Pin> expected = {
      {'A', 4, true, 0}, {'A', 4, false, 0}, {'A', 4, true, 0}};
  EXPECT_EQ(board.events.pins, expected);
}

struct LockCase {
  char port;
  unsigned pin;
};

class GpioLockedPins : public GpioTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(GpioLockedPins, WritesNeedTheKeyAndCommit) {
  const LockCase& c = GetParam();
  GpioModel g = make(c.port);
  const std::uint32_t bit = 1u << c.pin;
  // Locked pins can reset with DEN on, as PC0 does, so the test flips the value it finds instead
  // of assuming 0.
  const std::uint32_t den_before = g.read(kDen, 4);
  EXPECT_EQ(g.read(kLock, 4), 1u);
  EXPECT_EQ(g.read(kCr, 4) & bit, 0u);
  for (std::uint32_t reg : {kAfsel, kPur, kDen}) {
    const std::uint32_t before = g.read(reg, 4);
    // Pin 4 exists on ports C, D and F and is not protected, so one write shows both outcomes. For
    // PC0 and DEN, 0x0F ^ 0x11 writes 0x1E: bit 0 must stay 1 while bit 4 becomes 1.
    g.write(reg, 4, before ^ (bit | 0x10));  // flip the locked pin and pin 4
    board.diagnostics.expect_warning("locked pin");
    EXPECT_EQ(g.read(reg, 4) & bit, before & bit) << "locked bit unchanged";
    EXPECT_EQ(g.read(reg, 4) & 0x10, (before ^ 0x10) & 0x10) << "open pin written";
  }
  // CR is guarded by the lock itself, so this early write must warn; the same write is repeated
  // once the key has opened the lock.
  g.write(kCr, 4, 0xFF);
  board.diagnostics.expect_warning("CR write");
  g.write(kLock, 4, kKey);
  EXPECT_EQ(g.read(kLock, 4), 0u);
  g.write(kCr, 4, 0xFF);
  EXPECT_EQ(g.read(kCr, 4) & bit, bit);
  g.write(kLock, 4, 0);  // relock; the commit stays
  EXPECT_EQ(g.read(kLock, 4), 1u);
  // The lock is closed again at this point, so success depends on the commit bit in CR alone.
  g.write(kDen, 4, den_before ^ bit);
  EXPECT_EQ(g.read(kDen, 4) & bit, (den_before ^ bit) & bit) << "committed pin now writable";
}

INSTANTIATE_TEST_SUITE_P(ProtectedPins, GpioLockedPins,
                         ::testing::Values(LockCase{'C', 0}, LockCase{'C', 3}, LockCase{'D', 7},
                                           LockCase{'F', 0}));

TEST_F(GpioTest, OrdinaryPinsAreNotLocked) {
  GpioModel a = make('A');
  // All commit bits are set from reset, so the DEN write needs no key.
  EXPECT_EQ(a.read(kCr, 4), 0xFFu);
  a.write(kDen, 4, 0xFF);
  EXPECT_EQ(a.read(kDen, 4), 0xFFu);
}

TEST_F(GpioTest, PortCResetKeepsTheDebugPins) {
  GpioModel c = make('C');
  // Pins 0 to 3 start on their alternate function with DEN and pull-up on, and PCTL holds the
  // value 1 in each of their four-bit fields.
  EXPECT_EQ(c.read(kAfsel, 4), 0x0Fu);
  EXPECT_EQ(c.read(kDen, 4), 0x0Fu);
  EXPECT_EQ(c.read(kPur, 4), 0x0Fu);
  EXPECT_EQ(c.read(kPctl, 4), 0x1111u);
  EXPECT_EQ(c.read(kCr, 4), 0xF0u);
  // A clear CR bit marks a protected pin: 0x7F leaves out pin 7 and 0xFE leaves out pin 0.
  EXPECT_EQ(make('D').read(kCr, 4), 0x7Fu);
  EXPECT_EQ(make('F').read(kCr, 4), 0xFEu);
}

TEST_F(GpioTest, AnalogModeNeedsAmselAndNoDigitalFunction) {
  GpioModel e = make('E');
  EXPECT_FALSE(e.analog_mode('E', 0));
  e.write(kAmsel, 4, 0x01);
  EXPECT_TRUE(e.analog_mode('E', 0));
  EXPECT_FALSE(e.analog_mode('E', 1));
  EXPECT_FALSE(e.analog_mode('D', 0)) << "another port's pin";
  e.write(kDen, 4, 0x01);
  EXPECT_FALSE(e.analog_mode('E', 0)) << "DEN on connects the digital buffer";
}

TEST_F(GpioTest, MissingPinsReadZeroAndIgnoreWrites) {
  GpioModel e = make('E');
  e.write(kDir, 4, 0xFF);
  e.write(kDen, 4, 0xFF);
  e.write(kDataAll, 4, 0xFF);
  // Port E has six pins, so 0xFF is cut to 0x3F, and the dropped bits raise no warning.
  EXPECT_EQ(e.read(kDir, 4), 0x3Fu);
  EXPECT_EQ(e.read(kDataAll, 4), 0x3Fu);
  GpioModel f = make('F');
  f.write(kDen, 4, 0xFF);
  EXPECT_EQ(f.read(kDen, 4), 0x1Eu) << "PF5-7 missing, PF0 locked";
  board.diagnostics.expect_warning("locked pin");
}

TEST_F(GpioTest, InputsReadExternalLevelOrPull) {
  GpioModel b = make('B');
  // DIR stays at reset, which makes these pins inputs.
  b.write(kDen, 4, 0x07);
  b.write(kPur, 4, 0x02);
  b.set_external_level(2, true);
  EXPECT_EQ(b.read(kDataAll, 4), 0x06u) << "pin 1 pulled up, pin 2 driven high, pin 0 low";
  b.write(kPdr, 4, 0x02);  // the pull-down replaces the pull-up
  EXPECT_EQ(b.read(kPur, 4), 0u);
  EXPECT_EQ(b.read(kDataAll, 4), 0x04u);
  b.write(kDr8r, 4, 0x01);
  // Choosing the 8 mA drive for pin 0 takes its bit out of DR2R, while the other seven pins keep
  // theirs.
  EXPECT_EQ(b.read(kDr2r, 4), 0xFEu) << "one drive strength per pin";
}

TEST_F(GpioTest, EdgeInterruptLatchesUntilCleared) {
  GpioModel f = make('F');
  f.write(kDen, 4, 0x10);
  f.write(kIev, 4, 0x00);  // falling edge
  f.write(kIm, 4, 0x10);
  // The input starts low, so it has to rise first before a falling edge can occur.
  f.set_external_level(4, true);
  EXPECT_EQ(f.read(kRis, 4), 0u) << "rising edge ignored";
  f.set_external_level(4, false);
  EXPECT_EQ(f.read(kRis, 4), 0x10u);
  EXPECT_EQ(f.read(kMis, 4), 0x10u);
  EXPECT_TRUE(board.interrupts.asserted(30)) << "port F is IRQ 30";
  f.write(kIcr, 4, 0x10);
  EXPECT_EQ(f.read(kRis, 4), 0u);
  EXPECT_FALSE(board.interrupts.asserted(30));
}

TEST_F(GpioTest, LevelInterruptHoldsWhileTheLevelLasts) {
  GpioModel a = make('A');
  a.write(kDen, 4, 0x01);
  a.write(kIs, 4, 0x01);
  a.write(kIev, 4, 0x01);  // high level
  a.write(kIbe, 4, 0x00);
  a.write(kIm, 4, 0x01);
  a.set_external_level(0, true);
  EXPECT_TRUE(board.interrupts.asserted(0));
  a.write(kIcr, 4, 0x01);
  EXPECT_EQ(a.read(kRis, 4), 0x01u) << "clearing does not end a level that is still there";
  // The end of the level drops both the raw status and the interrupt, with no further write to
  // ICR.
  a.set_external_level(0, false);
  EXPECT_EQ(a.read(kRis, 4), 0u);
  EXPECT_FALSE(board.interrupts.asserted(0));
}

TEST_F(GpioTest, UnknownOffsetIsAGuestError) {
  GpioModel a = make('A');
  // An unknown offset reads as 0 and leaves a guest error to be claimed; the read at 0xFE0 must
  // leave none.
  EXPECT_EQ(a.read(0x600, 4), 0u);
  board.diagnostics.expect_guest_error("unknown offset 0x00000600");
  EXPECT_EQ(a.read(0xFE0, 4), 0x61u);
}

TEST(GpioClocks, AccessNeedsTheRunClockAndReady) {
  TestBoard board;
  DeviceOptions options;
  SysCtlModel sysctl(board.context, options);
  // The model is built after this line, so its clock questions go to system control and not to the
  // fake that is always on.
  board.context.clocks = &sysctl;
  GpioModel e(board.context, 'E', GpioModel::ApbBase('E'));
  EXPECT_FALSE(e.clocked());
  // Ports are numbered from A as 0, so bit 4 is port E. The bit alone is not enough: the block
  // answers once the ready delay has passed.
  sysctl.write(0x608, 4, 1u << 4);
  EXPECT_FALSE(e.clocked());
  board.scheduler.advance(SysCtlModel::kReadyDelayCycles);
  EXPECT_TRUE(e.clocked());
}

// GPIOHBCTL picks one aperture per port: the other one answers as an unclocked block does (the
// core bus-faults the access), and port F's pins and interrupts are the same through either.
TEST(GpioApertures, GpioHbCtlPicksTheApertureThatAnswers) {
  TestBoard board;
  DeviceOptions options;
  SysCtlModel sysctl(board.context, options);
  board.context.clocks = &sysctl;
  GpioModel f(board.context, 'F', GpioModel::ApbBase('F'));
  // The aperture wraps the port F model and has no pins of its own, so both views show one
  // register state.
  GpioAhbAperture ahb(f);
  EXPECT_EQ(ahb.base(), 0x4005D000u);
  EXPECT_EQ(ahb.size(), f.size());
  sysctl.write(0x608, 4, 1u << 5);
  board.scheduler.advance(SysCtlModel::kReadyDelayCycles);
  EXPECT_TRUE(f.clocked()) << "APB at reset";
  EXPECT_FALSE(ahb.clocked());
  sysctl.write(0x06C, 4, 1u << 5);  // GPIOHBCTL: port F on AHB
  EXPECT_FALSE(f.clocked());
  ASSERT_TRUE(ahb.clocked());
  // The write replaces the whole register, so setting port E's bit also clears port F's.
  sysctl.write(0x06C, 4, 1u << 4);  // another port's bit leaves F on APB
  EXPECT_TRUE(f.clocked());
  EXPECT_FALSE(ahb.clocked());
  sysctl.write(0x06C, 4, 1u << 5);
  // A falling-edge interrupt on PF4 set up and cleared through the AHB aperture.
  ahb.write(kPur, 4, 0x10);
  ahb.write(kDen, 4, 0x10);
  ahb.write(kIm, 4, 0x10);
  // The pull-up holds PF4 high until now, which makes this a falling edge. IEV is left at its
  // reset value, which selects that edge.
  f.set_external_level(4, false);
  EXPECT_EQ(ahb.read(kMis, 4), 0x10u);
  // read() still answers while f.clocked() is false, because the clock check is left to the
  // caller.
  EXPECT_EQ(f.read(kRis, 4), 0x10u) << "the same model";
  EXPECT_TRUE(board.interrupts.asserted(30)) << "port F's IRQ through either aperture";
  ahb.write(kIcr, 4, 0x10);
  EXPECT_FALSE(board.interrupts.asserted(30));
  EXPECT_EQ(ahb.read(kDataAll, 4), 0x00u) << "PF4 held low";
}

}  // namespace
}  // namespace quorvel::sim
