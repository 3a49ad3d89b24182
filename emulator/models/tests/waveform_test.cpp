// Waveforms: values of each kind over time, rejected descriptions and their messages, noise that
// repeats for a seed and time and has the asked-for spread, CSV interpolation and its errors,
// and the analog bank.
#include "models/waveform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "models/analog_bank.h"

namespace quorvel::sim {
namespace {

// One expected reading: the description in text must give volts at time seconds, so one
// description can appear in several cases to trace its shape.
struct ValueCase {
  const char* text;
  double seconds;
  double volts;
};

class WaveformValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(WaveformValues, VoltsAtTime) {
  const ValueCase& c = GetParam();
  // The tolerance absorbs rounding in values such as 0.1 or a sine at a quarter period, which
  // doubles do not hold exactly.
  EXPECT_NEAR(ParseWaveform(c.text)->volts(c.seconds), c.volts, 1e-12)
      << c.text << " at " << c.seconds << " s";
}

// The cases sit on the edges of each kind. A step applies from its own time on, so 0.99 s still
// reads 1 V and 1 s reads 2 V. A ramp holds its end values outside its span, even at -1 s. The
// triangle repeats: with period 2, 5 s is 1 s into the third period, its peak of 3 V. A sine of 0
// Hz is accepted and stays at its offset.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WaveformValues,
    ::testing::Values(ValueCase{"2.7", 0, 2.7}, ValueCase{"2.7", 100, 2.7},
                      ValueCase{" -0.25 ", 1, -0.25}, ValueCase{"+1e-1", 1, 0.1},
                      ValueCase{"steps:1@0.5,2@1", 0, 0},  // before the first step: 0 V
                      ValueCase{"steps:1@0.5,2@1", 0.5, 1}, ValueCase{"steps:1@0.5,2@1", 0.99, 1},
                      ValueCase{"steps:1@0.5,2@1", 1, 2}, ValueCase{"steps:1@0.5,2@1", 50, 2},
                      ValueCase{"steps:3.0@0", 0, 3.0}, ValueCase{"ramp:0:3:2", -1, 0},
                      ValueCase{"ramp:0:3:2", 0, 0}, ValueCase{"ramp:0:3:2", 1, 1.5},
                      ValueCase{"ramp:0:3:2", 2, 3}, ValueCase{"ramp:0:3:2", 7, 3},
                      ValueCase{"ramp:3.3:0:1", 0.25, 2.475}, ValueCase{"triangle:1:3:2", 0, 1},
                      ValueCase{"triangle:1:3:2", 0.5, 2}, ValueCase{"triangle:1:3:2", 1, 3},
                      ValueCase{"triangle:1:3:2", 1.5, 2}, ValueCase{"triangle:1:3:2", 2, 1},
                      ValueCase{"triangle:1:3:2", 5, 3}, ValueCase{"sine:1.65:1:1", 0, 1.65},
                      ValueCase{"sine:1.65:1:1", 0.25, 2.65},
                      ValueCase{"sine:1.65:1:1", 0.75, 0.65}, ValueCase{"sine:2:1:0", 9, 2},
                      ValueCase{"2.7+noise:0", 3, 2.7}));

struct BadCase {
  const char* text;
  const char* message;  // part of the one-line message
};

class WaveformErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(WaveformErrors, RejectedWithAMessage) {
  const BadCase& c = GetParam();
  try {
    ParseWaveform(c.text);
    // Reached only if the parser accepted the text. FAIL records the failure and returns, so the
    // handler below sees only what the parser threw; an exception of another type escapes it and
    // fails the test too.
    FAIL() << "accepted '" << c.text << "'";
  } catch (const WaveformError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << "one line: " << what;
  }
}

// Boundaries to keep: a ramp of 0 seconds is rejected, while 0 Hz for a sine is not, so only a
// negative frequency appears here. Equal step times are as wrong as falling ones. 1e400 overflows
// a double and must not pass as infinity, and trailing text as in 2.7V must not be dropped.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WaveformErrors,
    ::testing::Values(BadCase{"", "empty"}, BadCase{"abc", "neither volts"},
                      BadCase{"nan", "neither volts"}, BadCase{"inf", "neither volts"},
                      BadCase{"1e400", "neither volts"}, BadCase{"2.7V", "neither volts"},
                      BadCase{"wave:1", "unknown kind 'wave'"},
                      BadCase{"ramp:1:2", "ramp needs V0:V1:SECONDS"},
                      BadCase{"ramp:1:2:3:4", "ramp needs V0:V1:SECONDS"},
                      BadCase{"ramp:1:2:0", "SECONDS must be above 0"},
                      BadCase{"ramp:a:2:1", "ramp V0 'a' is not a number"},
                      BadCase{"steps:", "is not VOLTS@SECONDS"},
                      BadCase{"steps:1", "step '1' is not VOLTS@SECONDS"},
                      BadCase{"steps:1@1,2@0.5", "step times must increase"},
                      BadCase{"steps:1@1,2@1", "step times must increase"},
                      BadCase{"steps:1@x", "step time 'x' is not a number"},
                      BadCase{"triangle:0:1:-1", "PERIOD must be above 0"},
                      BadCase{"triangle:0:1", "triangle needs LOW:HIGH:PERIOD"},
                      BadCase{"sine:0:1:-2", "HZ must not be negative"},
                      BadCase{"2.7+noise", "noise needs SIGMA_VOLTS[:SEED]"},
                      BadCase{"2.7+noise:", "noise SIGMA_VOLTS '' is not a number"},
                      BadCase{"2.7+noise:-1", "must not be negative"},
                      BadCase{"2.7+noise:0.1:x", "SEED 'x' is not an unsigned integer"},
                      BadCase{"2.7+noise:0.1:-3", "SEED '-3' is not an unsigned integer"},
                      BadCase{"2.7+noise:0.1:1:2", "noise needs SIGMA_VOLTS[:SEED]"},
                      BadCase{"csv:", "csv needs a file path"},
                      BadCase{"csv:/nonexistent/quorvel.csv", "cannot open csv file"}));

// Two separately parsed waveforms must agree bit for bit, hence EXPECT_EQ without a tolerance: a
// sample may depend only on the seed and the time.
TEST(WaveformNoise, SameSeedAndTimeGiveTheSameSample) {
  const auto a = ParseWaveform("1.0+noise:0.05:42");
  const auto b = ParseWaveform("1.0+noise:0.05:42");
  const auto other_seed = ParseWaveform("1.0+noise:0.05:43");
  int differ_in_time = 0;
  int differ_in_seed = 0;
  for (int i = 0; i < 100; ++i) {
    const double t = i * 1e-6;
    EXPECT_EQ(a->volts(t), b->volts(t));
    // Asking the same object twice for one time would give two values if each call advanced a
    // generator.
    EXPECT_EQ(a->volts(t), a->volts(t)) << "no hidden generator state";
    differ_in_time += a->volts(t) != a->volts(t + 1e-6) ? 1 : 0;
    differ_in_seed += a->volts(t) != other_seed->volts(t) ? 1 : 0;
  }
  // All 100 comparisons must differ, so times 1 us apart and neighbouring seeds 42 and 43 may not
  // share a sample even once.
  EXPECT_EQ(differ_in_time, 100);
  EXPECT_EQ(differ_in_seed, 100);
}

TEST(WaveformNoise, GaussianWithTheGivenSigma) {
  // A sine with zero offset and amplitude is 0 V throughout, which leaves the noise alone to be
  // measured. The fixed seed makes the statistics the same on each run.
  const auto noisy = ParseWaveform("sine:0:0:1+noise:0.2:7");
  constexpr int kSamples = 20000;
  double sum = 0;
  double squares = 0;
  int within_one_sigma = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double v = noisy->volts(i * 1e-6);
    sum += v;
    squares += v * v;
    within_one_sigma += std::abs(v) <= 0.2 ? 1 : 0;
  }
  const double mean = sum / kSamples;
  // Standard deviation as the root of the mean square less the squared mean.
  const double sigma = std::sqrt(squares / kSamples - mean * mean);
  // With 20000 samples the standard error of the mean is 0.2 / sqrt(20000), about 0.0014, so the
  // 0.01 band is some seven errors wide.
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sigma, 0.2, 0.01);
  // A normal distribution has about 68.3 % of its samples within one sigma. This checks the shape,
  // which mean and sigma cannot: uniform noise of the same sigma would give about 57.7 %.
  EXPECT_NEAR(static_cast<double>(within_one_sigma) / kSamples, 0.683, 0.015);
}

class WaveformCsv : public ::testing::Test {
 protected:
  std::string file(const std::string& text) {
    // One file per process and call, so that tests run in parallel do not share files.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterized tests contain a slash, which in a file name would point into a
    // directory that does not exist.
    std::replace(name.begin(), name.end(), '/', '-');
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvel-waveform-" + std::to_string(::getpid()) + "-" + name + "-" +
                       std::to_string(paths_.size()) + ".csv");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test parses it.
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path.string();
  }
  // Removes the files when the fixture goes, also after a failed assertion, so paths from file()
  // are valid only within their test.
  ~WaveformCsv() override {
    for (const auto& p : paths_) {
      std::filesystem::remove(p);
    }
  }
  std::vector<std::filesystem::path> paths_;
};

TEST_F(WaveformCsv, LinearBetweenRowsAndHeldAtTheEnds) {
  // The text mixes a CRLF header, a blank line and a space before a number, all of which the
  // parser must accept.
  const auto w = ParseWaveform("csv:" + file("time,volts\r\n0.1,1.0\n\n0.3,2.0\n0.4, 0.5\n"));
  EXPECT_DOUBLE_EQ(w->volts(0.0), 1.0) << "before the first row";
  EXPECT_DOUBLE_EQ(w->volts(0.1), 1.0);
  EXPECT_DOUBLE_EQ(w->volts(0.2), 1.5);
  EXPECT_DOUBLE_EQ(w->volts(0.3), 2.0);
  // Half-way from 2.0 V at 0.3 s to 0.5 V at 0.4 s.
  EXPECT_DOUBLE_EQ(w->volts(0.35), 1.25);
  EXPECT_DOUBLE_EQ(w->volts(9.0), 0.5) << "after the last row";
}

TEST_F(WaveformCsv, HeaderIsOptionalAndNoiseApplies) {
  const std::string path = file("0,1\n1,3\n");
  EXPECT_DOUBLE_EQ(ParseWaveform("csv:" + path)->volts(0.5), 2.0);
  const double noisy = ParseWaveform("csv:" + path + "+noise:0.01:3")->volts(0.5);
  EXPECT_NE(noisy, 2.0);
  // The band is ten sigma wide around the interpolated 2.0 V.
  EXPECT_NEAR(noisy, 2.0, 0.1);
}

struct CsvBadCase {
  const char* text;
  const char* message;
};

// WaveformCsv already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class WaveformCsvErrors : public WaveformCsv, public ::testing::WithParamInterface<CsvBadCase> {};

TEST_P(WaveformCsvErrors, MalformedRowsNameTheirLine) {
  const std::string description = "csv:" + file(GetParam().text);
  try {
    ParseWaveform(description);
    FAIL() << "accepted " << GetParam().text;
  } catch (const WaveformError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    // Messages may name the line and the column but must not echo what a cell holds.
    EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
  }
  try {
    // The same text passed directly as data must be rejected as well, again without echoing its
    // cells.
    ParseCsvWaveform(GetParam().text);
    FAIL() << "accepted as data: " << GetParam().text;
  } catch (const WaveformError& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WaveformCsvErrors,
    ::testing::Values(CsvBadCase{"time,volts\n0,1\n0.5\n", "csv line 3: expected 'time,volts'"},
                      CsvBadCase{"0,1\n1,x\n", "csv line 2: the volts cell is not a number"},
                      CsvBadCase{"0,1\nSECRET,1\n", "csv line 2: the time cell is not a number"},
                      CsvBadCase{"0,1\nSECRET-ROW\n", "csv line 2: expected 'time,volts', got 1"},
                      CsvBadCase{"0,1\n1,2,3\n", "csv line 2: expected"},
                      CsvBadCase{"0,1\n\n0,2\n", "csv line 3: the time does not increase"},
                      CsvBadCase{"time,volts\nt,v\n", "csv line 2"},
                      CsvBadCase{"time,volts\n", "has no rows"}, CsvBadCase{"", "has no rows"}));

TEST(AnalogBankInputs, UnsetInputsReadZero) {
  AnalogBank bank;
  EXPECT_EQ(bank.volts(3, 1.0), 0.0);
  bank.set(3, ParseWaveform("ramp:0:1:1"));
  EXPECT_DOUBLE_EQ(bank.volts(3, 0.5), 0.5);
  EXPECT_EQ(bank.volts(2, 0.5), 0.0);
  // Reading an input that was never set gives 0 V, whereas setting one at index kInputs throws, as
  // the last check shows.
  EXPECT_EQ(bank.volts(99, 0.5), 0.0);
  bank.clear(3);
  EXPECT_EQ(bank.volts(3, 0.5), 0.0);
  EXPECT_THROW(bank.set(AnalogBank::kInputs, ParseWaveform("1")), std::out_of_range);
}

}  // namespace
}  // namespace quorvel::sim
