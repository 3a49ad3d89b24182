// ADC driver on the register fake: the bring-up sequence's step nibbles, trigger and priority
// fields, direct write-1-to-clear use of ISC, enables, the processor trigger, and the FIFO
// drain that stops at EMPTY or at the sequencer's depth without touching the rest of the buffer.
#include "driverlib/adc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "inc/hw_memmap.h"
#include "register_fake.h"

namespace quorvel::driver_test {
namespace {

// The tests use this constant to look into the fake, while ADC0_BASE goes to the driver. Both must
// name the same module, or the driver's accesses would land where no expectation looks.
constexpr uint32_t kAdc0 = addr::kAdc0;

// Runs the driver calls in bring-up order and checks the state they leave together. Both step
// registers start at 0, so each digit in the expected values comes from one step's call: seven
// plain steps and then the closing one.
TEST(AdcBringUp, EightStepsOnAin3WithInterruptAndEndOnStep7) {
  RegisterFake fake;
  ADCSequenceConfigure(ADC0_BASE, 0, ADC_TRIGGER_PROCESSOR, 0);
  for (uint32_t step = 0; step < 7; ++step) {
    ADCSequenceStepConfigure(ADC0_BASE, 0, step, ADC_CTL_CH3);
  }
  ADCSequenceStepConfigure(ADC0_BASE, 0, 7, ADC_CTL_CH3 | ADC_CTL_IE | ADC_CTL_END);

  // The step values below rest on this split of the config: the low nibble 3 goes to SSMUX0 and
  // the high nibble 6 to SSCTL0. Step 7 owns bits 28 to 31, hence 0x60000000.
  EXPECT_EQ(ADC_CTL_CH3 | ADC_CTL_IE | ADC_CTL_END, 0x63u);
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcSsmux(0)), 0x33333333u);
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcSsctl(0)), 0x60000000u) << "IE and END on step 7 only";
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcEmux) & 0xF, 0u);
  // Priority 0 for sequencer 0 is already its reset value, so SSPRI must come out as it went in.
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcSspri), 0x3210u);
  // Other sequencers are not touched.
  for (unsigned n = 1; n < 4; ++n) {
    // AccessesTo lists reads as well as writes, so even reading a neighbour's register and writing
    // back the same value would fail here.
    EXPECT_TRUE(fake.AccessesTo(kAdc0 + addr::kAdcSsmux(n)).empty());
    EXPECT_TRUE(fake.AccessesTo(kAdc0 + addr::kAdcSsctl(n)).empty());
  }
}

TEST(AdcSequenceConfigure, SetsOnlyTheSequencersTriggerAndPriority) {
  struct Case {
    uint32_t sequencer;
    uint32_t trigger;
    uint32_t priority;
    uint32_t emux_after;   // EMUX starts at 0x5555
    uint32_t sspri_after;  // SSPRI starts at its reset value 0x3210
  };
  // Each sequencer owns one nibble in both registers. For sequencer 2, trigger 4 turns 0x5555 into
  // 0x5455 and priority 1 turns 0x3210 into 0x3110. In the second row sequencers 0 and 3 both end
  // at priority 3: the call does not move the others to keep priorities distinct.
  const Case cases[] = {
      {0, ADC_TRIGGER_PROCESSOR, 0, 0x5550, 0x3210},
      {0, 0xF, 3, 0x555F, 0x3213},
      {2, 0x4, 1, 0x5455, 0x3110},
      {3, 0x0, 0, 0x0555, 0x0210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sequencer " + std::to_string(c.sequencer));
    RegisterFake fake;
    // A nonzero start shows whether the old field is cleared first: trigger 0 has to turn a 5 into
    // a 0, which OR alone cannot do.
    fake.Poke(kAdc0 + addr::kAdcEmux, 0x5555);
    ADCSequenceConfigure(ADC0_BASE, c.sequencer, c.trigger, c.priority);
    EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcEmux), c.emux_after);
    EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcSspri), c.sspri_after);
  }
}

TEST(AdcSequenceStepConfigure, WritesOnlyTheStepsNibbles) {
  struct Case {
    uint32_t sequencer;
    uint32_t step;
    uint32_t config;
    uint32_t mux_after;  // SSMUXn and SSCTLn start at 0x11111111
    uint32_t ctl_after;
  };
  // Config bits 0 to 3 go to SSMUXn and bits 4 to 7 to SSCTLn, both shifted by four times the
  // step. In the third row END is 0x20, so step 3 gets 5 in one register and 2 in the other, at
  // bits 12 to 15.
  const Case cases[] = {
      {0, 0, ADC_CTL_CH3, 0x11111113, 0x11111110},
      {0, 7, ADC_CTL_CH3 | ADC_CTL_IE | ADC_CTL_END, 0x31111111, 0x61111111},
      {1, 3, ADC_CTL_END | 0x5, 0x11115111, 0x11112111},
      {2, 1, ADC_CTL_TS | ADC_CTL_D | 0x9, 0x11111191, 0x11111191},
      {3, 0, ADC_CTL_CH0 | ADC_CTL_END | ADC_CTL_IE, 0x11111110, 0x11111116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sequencer " + std::to_string(c.sequencer) + " step " + std::to_string(c.step));
    RegisterFake fake;
    const uint32_t mux = kAdc0 + addr::kAdcSsmux(c.sequencer);
    const uint32_t ctl = kAdc0 + addr::kAdcSsctl(c.sequencer);
    fake.Poke(mux, 0x11111111);
    fake.Poke(ctl, 0x11111111);
    ADCSequenceStepConfigure(ADC0_BASE, c.sequencer, c.step, c.config);
    EXPECT_EQ(fake.Peek(mux), c.mux_after);
    EXPECT_EQ(fake.Peek(ctl), c.ctl_after);
  }
}

TEST(AdcSequenceStepConfigure, IgnoresStepsBeyondTheSequencersDepth) {
  struct Case {
    uint32_t sequencer;
    uint32_t step;
  };
  // The first four rows use the first step past depths 8, 4, 4 and 1. The last two use step 0,
  // which fits every real sequencer, so only the sequencer number can be the reason to ignore
  // them.
  const Case cases[] = {{0, 8}, {1, 4}, {2, 4}, {3, 1}, {4, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("sequencer " + std::to_string(c.sequencer) + " step " + std::to_string(c.step));
    RegisterFake fake;
    ADCSequenceStepConfigure(ADC0_BASE, c.sequencer, c.step, ADC_CTL_CH3);
    EXPECT_TRUE(fake.Log().empty());
  }
}

TEST(AdcIntClear, WritesIscDirectlyForItsSequencerOnly) {
  for (uint32_t sequencer = 0; sequencer < 4; ++sequencer) {
    SCOPED_TRACE("sequencer " + std::to_string(sequencer));
    RegisterFake fake;
    // With all four sources unmasked, ISC reads as 0xF once the status is raised. A driver that
    // read ISC and wrote the result back would therefore clear every sequencer, not just its own.
    fake.Poke(kAdc0 + addr::kAdcIm, 0xF);
    fake.RaiseAdcStatus(kAdc0, 0xF);  // every sequencer has a completed batch
    ADCIntClear(ADC0_BASE, sequencer);
    // Comparing the whole log also rules out a read before the write. Poke and RaiseAdcStatus are
    // not logged, so the setup does not show up in it.
    EXPECT_EQ(fake.Log(), (std::vector<Access>{Write(kAdc0 + addr::kAdcIsc, 1u << sequencer)}));
    EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcRis), 0xFu & ~(1u << sequencer));
  }
}

// The order matters: status left over from an earlier batch would raise an interrupt as soon as IM
// lets it through, so ISC is written first. IM is shared and needs a read-modify-write, here 0x8
// to 0x9, while ISC takes a single direct write.
TEST(AdcIntEnable, ClearsPendingStatusThenUnmasks) {
  RegisterFake fake;
  fake.Poke(kAdc0 + addr::kAdcIm, 0x8);
  fake.RaiseAdcStatus(kAdc0, 0x9);
  ADCIntEnable(ADC0_BASE, 0);
  const std::vector<Access> expected = {
      Write(kAdc0 + addr::kAdcIsc, 0x1),
      Read(kAdc0 + addr::kAdcIm, 0x8),
      Write(kAdc0 + addr::kAdcIm, 0x9),
  };
  EXPECT_EQ(fake.Log(), expected);
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcRis), 0x8u) << "sequencer 3's status is kept";
}

// Clearing bit 1 of 0xF leaves 0xD, so the other three sequencers stay unmasked.
TEST(AdcIntDisable, MasksOnlyItsSequencer) {
  RegisterFake fake;
  fake.Poke(kAdc0 + addr::kAdcIm, 0xF);
  ADCIntDisable(ADC0_BASE, 1);
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcIm), 0xDu);
  EXPECT_EQ(fake.ReadCount(kAdc0 + addr::kAdcIsc), 0u);
}

TEST(AdcSequenceEnable, SetsOnlyItsActiveBit) {
  RegisterFake fake;
  // Sequencer 2 is already active and has to stay so: 0x4 becomes 0x5.
  fake.Poke(kAdc0 + addr::kAdcActss, 0x4);
  ADCSequenceEnable(ADC0_BASE, 0);
  EXPECT_EQ(fake.Peek(kAdc0 + addr::kAdcActss), 0x5u);
}

TEST(AdcProcessorTrigger, WritesThePssiBitOnly) {
  for (uint32_t sequencer = 0; sequencer < 4; ++sequencer) {
    RegisterFake fake;
    ADCProcessorTrigger(ADC0_BASE, sequencer);
    // The fake models PSSI as write-only and stores nothing for it, so the log is the evidence
    // that the trigger was written.
    EXPECT_EQ(fake.Log(), (std::vector<Access>{Write(kAdc0 + addr::kAdcPssi, 1u << sequencer)}));
  }
}

TEST(AdcSequenceDataGet, CopiesUntilEmptyOrTheSequencersDepth) {
  struct Case {
    const char* what;
    uint32_t sequencer;
    size_t queued;
    int32_t copied;
  };
  // The expected count is the smaller of the queued words and the sequencer's depth. With 11 words
  // on sequencer 0 the driver takes 8 and leaves 3.
  const Case cases[] = {
      {"full batch", 0, 8, 8},           {"short batch", 0, 5, 5}, {"empty", 0, 0, 0},
      {"more than the depth", 0, 11, 8}, {"SS1 depth 4", 1, 6, 4}, {"SS2 depth 4", 2, 3, 3},
      {"SS3 depth 1", 3, 3, 1},
  };
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterFake fake;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < c.queued; ++i) {
      words.push_back(static_cast<uint32_t>(100 + i));
    }
    fake.QueueAdcFifo(kAdc0, c.sequencer, words);
    // Twelve entries are more than the largest queue of 11, so a drain that ran past the depth
    // would overwrite marker values inside the array and be seen.
    std::array<uint32_t, 12> buffer;
    buffer.fill(kUntouched);

    EXPECT_EQ(ADCSequenceDataGet(ADC0_BASE, c.sequencer, buffer.data()), c.copied);

    for (size_t i = 0; i < buffer.size(); ++i) {
      const uint32_t expected =
          i < static_cast<size_t>(c.copied) ? static_cast<uint32_t>(100 + i) : kUntouched;
      EXPECT_EQ(buffer[i], expected) << "entry " << i;
    }
    EXPECT_EQ(fake.AdcFifoLeft(kAdc0, c.sequencer), c.queued - static_cast<size_t>(c.copied));
    // One FIFO read per copied word: each read removes a word, so an extra one would lose a sample
    // or underflow.
    EXPECT_EQ(fake.ReadCount(kAdc0 + addr::kAdcSsfifo(c.sequencer)), static_cast<size_t>(c.copied));
    EXPECT_TRUE(fake.Writes().empty());
  }
}

TEST(AdcSequencer, NumbersAboveThreeTouchNothing) {
  RegisterFake fake;
  uint32_t buffer[8] = {};
  ADCSequenceConfigure(ADC0_BASE, 4, 0, 0);
  ADCSequenceEnable(ADC0_BASE, 4);
  ADCIntEnable(ADC0_BASE, 4);
  ADCIntDisable(ADC0_BASE, 4);
  ADCIntClear(ADC0_BASE, 4);
  // 32 is the first number for which 1u << n is undefined on a 32-bit value, so the range check
  // has to come before the shift.
  ADCProcessorTrigger(ADC0_BASE, 32);
  EXPECT_EQ(ADCSequenceDataGet(ADC0_BASE, 4, buffer), 0);
  EXPECT_TRUE(fake.Log().empty());
}

}  // namespace
}  // namespace quorvel::driver_test
