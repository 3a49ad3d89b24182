// ADC: the firmware's eight-step sequence into the FIFO and its interrupt, the time of each
// conversion, what reads in the middle of a sequence see, codes, overflow/underflow, the
// analog-mode check, priorities and trigger rules.
#include "models/adc_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "models/tests/model_fakes.h"
#include "models/waveform.h"

namespace quorvel::sim {
namespace {

using testing::TestBoard;

// Drives one AdcModel through its register interface against a fake board and checks when and what
// it converts. A PSSI write starts a run, but results appear only as the test advances or steps
// the scheduler. Each finished conversion is then visible in the recorded samples, the sequencer's
// FIFO and status flags, and finally the interrupt line. Pin mode, input voltage, clocks and
// sequencer setup therefore have to be in place before the trigger.
constexpr std::uint32_t kActss = 0x000;
constexpr std::uint32_t kRis = 0x004;
constexpr std::uint32_t kIm = 0x008;
constexpr std::uint32_t kIsc = 0x00C;
constexpr std::uint32_t kOstat = 0x010;
constexpr std::uint32_t kUstat = 0x018;
constexpr std::uint32_t kSspri = 0x020;
constexpr std::uint32_t kPssi = 0x028;
// Sequencer register blocks are 0x20 apart, so sequencer n has its mux at 0x040 + 0x20 * n: 0x060
// for 1, 0x0A0 for 3.
constexpr std::uint32_t kSsMux0 = 0x040;
constexpr std::uint32_t kSsCtl0 = 0x044;
constexpr std::uint32_t kSsFifo0 = 0x048;
constexpr std::uint32_t kSsFstat0 = 0x04C;
constexpr std::uint32_t kSsMux1 = 0x060;
constexpr std::uint32_t kSsCtl1 = 0x064;
constexpr std::uint32_t kSsMux3 = 0x0A0;
constexpr std::uint32_t kSsCtl3 = 0x0A4;
constexpr std::uint32_t kSsFifo3 = 0x0A8;
constexpr std::uint32_t kPc = 0xFC4;
// Equal head and tail pointers occur both when the FIFO is empty and when it is full, so these two
// flags are what tell the cases apart.
constexpr std::uint32_t kEmpty = 1u << 8;
constexpr std::uint32_t kFull = 1u << 12;

// Gives each test a fresh board with PE0 in analog mode and a constant 1.65 V on AIN3, which
// converts to 2048, half of the 4096 range.
class AdcTest : public ::testing::Test {
 protected:
  AdcTest() {
    board.pins.analog.insert({'E', 0});  // AIN3
    board.analog.set(3, ParseWaveform("1.65"));
  }

  // Sequencer 0 as the firmware sets it up: eight steps on AIN3, IE and END on step 7.
  void configure_ss0() {
    // Each hex digit selects the input of one step, lowest digit first, so eight 3s sample AIN3
    // eight times.
    wr(kSsMux0, 0x33333333);
    // The top digit controls step 7: 6 is IE (bit 2) plus END (bit 1). Without END there the run
    // would not be bounded at step 7 by this setup.
    wr(kSsCtl0, 0x60000000);
    wr(kIm, 0x1);
    wr(kActss, 0x1);
    // Writing 1 clears a leftover sequencer 0 status, so a later interrupt belongs to the run
    // under test.
    wr(kIsc, 0x1);
  }
  // Not a passive look for every offset: reading a FIFO register pops an entry, or records an
  // underflow when the FIFO is empty.
  std::uint32_t rd(std::uint32_t offset) { return adc.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { adc.write(offset, 4, value); }

  // Must stay declared before adc, which is constructed from board.context and has to be destroyed
  // first.
  TestBoard board;
  AdcModel adc{board.context, 0, AdcModel::kAdc0Base};
};

TEST_F(AdcTest, EightStepsFillTheFifoThenInterrupt) {
  configure_ss0();
  wr(kPssi, 0x1);
  EXPECT_EQ(rd(kActss) & (1u << 16), 1u << 16) << "BUSY while converting";
  // Conversions take 40 cycles here, so the eighth ends at 320. Stopping at 319 shows seven
  // results and no interrupt one cycle too early.
  board.scheduler.advance_to(8 * 40 - 1);
  EXPECT_EQ(board.events.samples.size(), 7u);
  EXPECT_FALSE(board.interrupts.asserted(14));
  EXPECT_EQ(rd(kSsFstat0) & kFull, 0u);
  board.scheduler.advance_to(Cycles{8} * 40);
  EXPECT_EQ(board.events.samples.size(), 8u);
  EXPECT_TRUE(board.interrupts.asserted(14)) << "ADC0 SS0 is IRQ 14";
  EXPECT_EQ(rd(kRis) & 0x1u, 0x1u);
  // Eight unread results fill sequencer 0's FIFO exactly; the eight pops below must bring it back
  // to EMPTY without an underflow.
  EXPECT_EQ(rd(kSsFstat0) & (kFull | kEmpty), kFull);
  EXPECT_EQ(rd(kActss) & (1u << 16), 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rd(kSsFifo0), 2048u) << "entry " << i;
  }
  EXPECT_EQ(rd(kSsFstat0) & (kFull | kEmpty), kEmpty);
  EXPECT_EQ(rd(kUstat), 0u);
  wr(kIsc, 0x1);
  EXPECT_FALSE(board.interrupts.asserted(14));
  EXPECT_EQ(rd(kRis), 0u);
  EXPECT_EQ(board.scheduler.pending(), 0u) << "one trigger, one batch";
}

TEST_F(AdcTest, EachConversionSamplesAtItsOwnTime) {
  // A second instance of the same waveform serves as the reference, evaluated at each sample's
  // recorded time.
  auto ramp = ParseWaveform("ramp:0:3.3:100e-6");
  board.analog.set(3, ParseWaveform("ramp:0:3.3:100e-6"));
  configure_ss0();
  board.scheduler.advance(1000);  // the trigger need not come at time 0
  wr(kPssi, 0x1);
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.samples.size(), 8u);
  for (unsigned k = 0; k < 8; ++k) {
    const auto& s = board.events.samples[k];
    // A sample is stamped at the end of its conversion: the first at 1040, the last at 1320.
    EXPECT_EQ(s.at, 1000u + 40u * (k + 1)) << "conversion " << k;
    EXPECT_EQ(s.ain, 3u);
    EXPECT_TRUE(s.valid);
    EXPECT_DOUBLE_EQ(s.volts, ramp->volts(board.scheduler.seconds_at(s.at)));
    EXPECT_EQ(s.code, AdcModel::Code(s.volts));
    if (k > 0) {
      // Strictly rising codes rule out one voltage being captured at the trigger and reused for
      // all eight steps.
      EXPECT_GT(s.code, board.events.samples[k - 1].code) << "the input moved between samples";
    }
  }
}

// What the CPU sees at each moment of two back-to-back runs of sequencer 0 (a trigger during the
// first queues the second) while the FIFO is only partly drained: the FIFO pointers and flags,
// BUSY, the interrupt status and the overflow that the second run's results meet.
struct MidSequenceRead {
  Cycles at;
  enum Action { kLook, kTrigger, kPop } action;
  std::uint32_t fstat;  // SSFSTAT0 after the action: tail | head << 4 | EMPTY | FULL
  bool busy;
  // Stays 1 from cycle 1320 on, because nothing in the sequence writes ISC.
  std::uint32_t ris;
  std::uint32_t ostat;
  std::size_t samples;
};

TEST_F(AdcTest, ReadsInTheMiddleOfASequenceSeeExactlyTheConversionsDoneByThen) {
  configure_ss0();
  board.scheduler.advance_to(1000);
  wr(kPssi, 0x1);  // conversions end at 1040, 1080, ... 1320
  using R = MidSequenceRead;
  // Conversion n ends at 1000 + 40 * n. By 1360 nine results have arrived and one was popped, so
  // eight are held with both pointers at 1, hence FULL. The tenth, at 1400, finds no room: it sets
  // OSTAT and moves no pointer, yet still counts as a sample. The sixteenth ends at 1640 and BUSY
  // drops.
  const MidSequenceRead reads[] = {
      {1000, R::kLook, kEmpty, true, 0, 0, 0},
      {1039, R::kLook, kEmpty, true, 0, 0, 0},
      {1040, R::kLook, 0x010, true, 0, 0, 1},
      {1100, R::kTrigger, 0x020, true, 0, 0, 2},  // queues a second run
      {1120, R::kPop, 0x031, true, 0, 0, 3},      // the pop takes the first result
      {1319, R::kLook, 0x071, true, 0, 0, 7},
      {1320, R::kLook, 0x001, true, 1, 0, 8},  // head wraps; the second run starts at once
      {1359, R::kLook, 0x001, true, 1, 0, 8},
      {1360, R::kLook, 0x011 | kFull, true, 1, 0, 9},
      {1400, R::kLook, 0x011 | kFull, true, 1, 1, 10},  // FIFO full: the result is lost
      {1639, R::kLook, 0x011 | kFull, true, 1, 1, 15},
      {1640, R::kLook, 0x011 | kFull, false, 1, 1, 16},
  };
  // Time advances before the action, and the checks follow it, so a row shows the state its own
  // trigger or pop leaves behind.
  for (const MidSequenceRead& r : reads) {
    board.scheduler.advance_to(r.at);
    if (r.action == R::kTrigger) {
      wr(kPssi, 0x1);
    } else if (r.action == R::kPop) {
      EXPECT_EQ(rd(kSsFifo0), 2048u) << "at " << r.at;
    }
    EXPECT_EQ(rd(kSsFstat0), r.fstat) << "at " << r.at;
    EXPECT_EQ((rd(kActss) & (1u << 16)) != 0, r.busy) << "at " << r.at;
    EXPECT_EQ(rd(kRis), r.ris) << "at " << r.at;
    EXPECT_EQ(rd(kOstat), r.ostat) << "at " << r.at;
    EXPECT_EQ(board.events.samples.size(), r.samples) << "at " << r.at;
  }
  EXPECT_EQ(board.scheduler.pending(), 0u);
  EXPECT_EQ(rd(kUstat), 0u);
}

struct TimingCase {
  std::uint32_t system_hz;
  std::uint32_t adc_hz;
  std::uint32_t pc;
  // System clocks, not ADC clocks. At the full rate a conversion takes 16 ADC clocks, 1 us at 16
  // MHz, which is 40 cycles at 40 MHz. Rate codes 0x5, 0x3 and 0x1 each halve the rate again,
  // giving 80, 160 and 320.
  Cycles cycles_per_conversion;
};

class AdcTiming : public AdcTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(AdcTiming, ConversionTimeFollowsAdcClockAndRate) {
  const TimingCase& c = GetParam();
  // The fake clocks and the rate are set before the trigger, so the whole run uses one conversion
  // time.
  board.clocks.system_hz = c.system_hz;
  board.clocks.adc_hz = c.adc_hz;
  wr(kPc, c.pc);
  configure_ss0();
  wr(kPssi, 0x1);
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.samples.size(), 8u);
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_EQ(board.events.samples[k].at, c.cycles_per_conversion * (k + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, AdcTiming,
                         ::testing::Values(TimingCase{40'000'000, 16'000'000, 0x7, 40},
                                           TimingCase{80'000'000, 16'000'000, 0x7, 80},
                                           TimingCase{16'000'000, 16'000'000, 0x7, 16},
                                           TimingCase{40'000'000, 16'000'000, 0x5, 80},
                                           TimingCase{40'000'000, 16'000'000, 0x3, 160},
                                           TimingCase{40'000'000, 16'000'000, 0x1, 320},
                                           TimingCase{80'000'000, 16'000'000, 0x1, 640}));

// A reserved rate code is a guest error, and the converter keeps the 1 Msps timing.
TEST_F(AdcTest, ReservedRateConvertsAtOneMsps) {
  board.clocks.system_hz = 40'000'000;
  board.clocks.adc_hz = 16'000'000;
  wr(kPc, 0x2);
  // Checked before any trigger, which ties the error to the PC write itself rather than to a
  // conversion.
  board.diagnostics.expect_guest_error("PC.SR code 0x00000002 is reserved");
  configure_ss0();
  wr(kPssi, 0x1);
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.samples.size(), 8u);
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_EQ(board.events.samples[k].at, 40u * (k + 1));
  }
}

struct CodeCase {
  double volts;
  std::uint16_t code;
};

class AdcCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(AdcCodes, FloorOfVoltsTimes4096Over3V3) {
  EXPECT_EQ(AdcModel::Code(GetParam().volts), GetParam().code);
}

// For 2.6 V, 2.6 * 4096 / 3.3 = 3227.15 floors to 3227. 0.0008 V gives 0.99, so 0, while 0.001 V
// gives 1.24, so 1. 3.3 V would give 4096 and is held at 4095; negative input and NaN give 0.
INSTANTIATE_TEST_SUITE_P(Volts, AdcCodes,
                         ::testing::Values(CodeCase{-0.5, 0}, CodeCase{0.0, 0}, CodeCase{0.0008, 0},
                                           CodeCase{0.001, 1}, CodeCase{1.65, 2048},
                                           CodeCase{2.6, 3227}, CodeCase{2.6015, 3229},
                                           CodeCase{3.2995, 4095}, CodeCase{3.3, 4095},
                                           CodeCase{5.0, 4095},
                                           CodeCase{std::numeric_limits<double>::quiet_NaN(), 0}));

TEST_F(AdcTest, SecondBatchOverflowsAFullFifo) {
  configure_ss0();
  wr(kPssi, 0x1);
  wr(kPssi, 0x1);  // queued behind the first run
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(board.events.samples.size(), 16u);
  EXPECT_EQ(rd(kOstat), 0x1u);
  // The first run's eight results are the ones kept. EMPTY after eight pops proves that none of
  // the second run's got in.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rd(kSsFifo0), 2048u);
  }
  EXPECT_EQ(rd(kSsFstat0) & kEmpty, kEmpty) << "the overflowing results were lost";
  // OSTAT is write-one-to-clear; draining the FIFO does not reset the overflow flag, as the check
  // above shows.
  wr(kOstat, 0x1);
  EXPECT_EQ(rd(kOstat), 0u);
}

TEST_F(AdcTest, ReadingAnEmptyFifoSetsUnderflow) {
  configure_ss0();
  // An empty pop returns 0, which is also a legal code, so only USTAT distinguishes the two.
  EXPECT_EQ(rd(kSsFifo0), 0u);
  EXPECT_EQ(rd(kUstat), 0x1u);
  EXPECT_TRUE(adc.read_has_side_effects(kSsFifo0));
  EXPECT_FALSE(adc.read_has_side_effects(kSsFstat0));
}

TEST_F(AdcTest, InputNotInAnalogModeGivesInvalidCodeAndOneWarning) {
  board.pins.analog.clear();
  configure_ss0();
  wr(kPssi, 0x1);
  while (board.scheduler.step()) {
  }
  // One warning covers all eight samples taken from the pin.
  board.diagnostics.expect_warning("AIN3 sampled while PE0 is not in analog mode");
  ASSERT_EQ(board.events.samples.size(), 8u);
  for (const auto& s : board.events.samples) {
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.code, AdcModel::kInvalidCode);
    EXPECT_DOUBLE_EQ(s.volts, 1.65) << "the volts on the pin are still reported";
  }
  // The invalid code travels through the FIFO like a normal result, so the guest reads it too.
  EXPECT_EQ(rd(kSsFifo0), AdcModel::kInvalidCode);
}

TEST_F(AdcTest, HigherPrioritySequencerRunsFirst) {
  board.pins.analog.insert({'E', 3});  // AIN0
  board.analog.set(0, ParseWaveform("0.5"));
  configure_ss0();
  wr(kSsMux1, 0x0000);
  wr(kSsCtl1, 0x6000);  // four steps on AIN0, IE and END on step 3
  wr(kSspri, 0x0201);   // SS1 priority 0, SS0 priority 1
  wr(kActss, 0x3);
  // One write triggers both sequencers, so the order comes from SSPRI, where the lower number
  // wins: four AIN0 samples, then eight of AIN3.
  wr(kPssi, 0x3);
  while (board.scheduler.step()) {
  }
  ASSERT_EQ(board.events.samples.size(), 12u);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(board.events.samples[k].ain, 0u);
  }
  for (unsigned k = 4; k < 12; ++k) {
    EXPECT_EQ(board.events.samples[k].ain, 3u);
  }
  // RIS is the raw status: sequencer 1 shows up although only sequencer 0 is unmasked in IM.
  EXPECT_EQ(rd(kRis), 0x3u);
}

TEST_F(AdcTest, TriggerOfDisabledSequencerIsIgnored) {
  wr(kSsMux0, 0x33333333);
  wr(kSsCtl0, 0x60000000);
  wr(kPssi, 0x1);
  board.diagnostics.expect_warning("sequencer 0 ignored: the sequencer is disabled");
  // The trigger is dropped rather than held until the sequencer is enabled, so nothing is
  // scheduled.
  EXPECT_EQ(board.scheduler.pending(), 0u);
}

TEST_F(AdcTest, SingleStepSequencerThreeUsesIrq17) {
  // Sequencer 3 has a single step, so its IE and END bits sit in the lowest digit. Its bit in IM,
  // ACTSS and PSSI is 3, hence 0x8.
  wr(kSsMux3, 0x3);
  wr(kSsCtl3, 0x6);
  wr(kIm, 0x8);
  wr(kActss, 0x8);
  wr(kPssi, 0x8);
  board.scheduler.advance(40);
  EXPECT_TRUE(board.interrupts.asserted(17));
  EXPECT_EQ(rd(kSsFifo3), 2048u);
  // Sequencers of one converter have consecutive interrupts: 14 to 17 for ADC0, 48 to 51 for ADC1.
  EXPECT_EQ(AdcModel::Irq(1, 0), 48u);
  EXPECT_EQ(AdcModel::Irq(1, 3), 51u);
}

TEST_F(AdcTest, DisablingTheSequencerStopsItsRun) {
  configure_ss0();
  wr(kPssi, 0x1);
  board.scheduler.advance(100);  // two conversions done
  // The third conversion would end at cycle 120; disabling at 100 discards it along with the
  // remaining steps.
  wr(kActss, 0x0);
  while (board.scheduler.step()) {
  }
  EXPECT_EQ(board.events.samples.size(), 2u);
  // A whole-register zero also shows that BUSY, bit 16, was released.
  EXPECT_EQ(rd(kActss), 0u);
}

}  // namespace
}  // namespace quorvel::sim
