// The VCD writer against a strict reader: header, initial values, changes only on a new value,
// one stamp per time, ordering enforced; and the reader itself rejects what the format forbids.
#include "trace/vcd_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "trace/tests/vcd_reader.h"

namespace quorvel::sim {
namespace {

using testing::ReadVcd;

TEST(VcdWriter, WritesWhatAStrictReaderAccepts) {
  std::ostringstream out;
  VcdWriter writer(out, "1 ns", "board");
  const auto pin = writer.add_wire("PA4", 'z');
  const auto volts = writer.add_real("AIN3", 1.5);
  writer.change_wire(0, pin, '0');
  writer.change_real(10, volts, 2.6);
  writer.change_real(10, volts, 2.6);  // same value: nothing written
  writer.change_wire(20, pin, '0');    // same level: no stamp either
  writer.change_wire(30, pin, '1');
  writer.finish(100);
  const std::string text = out.str();
  EXPECT_NE(text.find("$timescale 1 ns $end"), std::string::npos) << text;
  EXPECT_NE(text.find("$var wire 1 ! PA4 $end"), std::string::npos) << text;
  EXPECT_NE(text.find("$var real 64 \" AIN3 $end"), std::string::npos) << text;
  EXPECT_EQ(text.find("#20"), std::string::npos) << text;
  const auto trace = ReadVcd(text);
  EXPECT_EQ(trace.timescale, "1ns");
  EXPECT_EQ(trace.end_time, 100u);
  ASSERT_EQ(trace.of("PA4").size(), 3u);  // z at 0 (dumpvars), 0 at 0, 1 at 30
  EXPECT_EQ(trace.at("PA4", 29), "0");
  EXPECT_EQ(trace.at("PA4", 30), "1");
  ASSERT_EQ(trace.of("AIN3").size(), 2u);
  EXPECT_EQ(trace.of("AIN3")[1].time, 10u);
  EXPECT_EQ(trace.of("AIN3")[1].value, "2.6");
}

TEST(VcdWriter, RejectsBackwardTimeAndMisuse) {
  std::ostringstream out;
  VcdWriter writer(out, "1 ns", "board");
  const auto pin = writer.add_wire("PA4", '0');
  const auto volts = writer.add_real("AIN3", 0);
  writer.change_wire(50, pin, '1');
  EXPECT_THROW(writer.change_wire(40, pin, '0'), std::invalid_argument);
  EXPECT_THROW(writer.change_real(60, pin, 1.0), std::invalid_argument);
  EXPECT_THROW(writer.change_wire(60, volts, '1'), std::invalid_argument);
  EXPECT_THROW(writer.add_wire("late", '0'), std::logic_error);
}

TEST(VcdWriter, ManyVariablesGetDistinctCodes) {
  std::ostringstream out;
  VcdWriter writer(out, "1 ns", "board");
  for (int i = 0; i < 200; ++i) {
    writer.add_wire(std::string("w").append(std::to_string(i)), '0');
  }
  writer.finish(1);
  EXPECT_EQ(ReadVcd(out.str()).vars.size(), 200u);
}

TEST(FormatReal, ShortestRoundTrip) {
  EXPECT_EQ(FormatReal(2.6), "2.6");
  EXPECT_EQ(FormatReal(0), "0");
  EXPECT_EQ(FormatReal(3.3), "3.3");
  EXPECT_EQ(std::stod(FormatReal(1.0 / 3.0)), 1.0 / 3.0);
}

TEST(VcdReader, RejectsWhatTheFormatForbids) {
  const std::string head =
      "$timescale 1 ns $end $scope module b $end $var wire 1 ! p $end "
      "$var real 64 \" v $end $upscope $end $enddefinitions $end ";
  const char* bad[] = {
      "#0 1#",        // undeclared identifier
      "#5 1! #5 0!",  // repeated stamp
      "#5 1! #4 0!",  // time going back
      "#0 r1.5 !",    // real value on a wire
      "#0 1\"",       // wire value on a real
      "#0 rabc \"",   // not a number
      "1!",           // value before any stamp
  };
  for (const char* body : bad) {
    EXPECT_THROW(testing::ReadVcd(head + body), std::runtime_error) << body;
  }
  EXPECT_THROW(testing::ReadVcd("$var wire 1 ! p $end"), std::runtime_error);
  EXPECT_NO_THROW(testing::ReadVcd(head + "#0 1! r2.5 \" #7 0!"));
}

}  // namespace
}  // namespace quorvel::sim
