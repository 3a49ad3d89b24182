// The engine's set-up in Cpu's constructor: it leaves the process's transparent-huge-pages
// switch as it found it (children such as the chart's gnuplot inherit it), and the start of
// the translated-code buffer, where the set-up writes its prologue, is not on a huge page.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unicorn/unicorn.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu.h"

namespace {

bool HugePagesDisabled() { return prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1; }

void DisableHugePages(bool disabled) {
  ASSERT_EQ(prctl(PR_SET_THP_DISABLE, disabled ? 1 : 0, 0, 0, 0), 0);
}

// kB of anonymous huge pages in the process's writable and executable private mappings: the CPU
// library's translated-code buffers are the only such mappings.
long HugePagesUnderCode() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool code = false;
  long kilobytes = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    std::string second;
    fields >> first >> second;
    if (first.find('-') != std::string::npos && second.size() == 4) {  // "start-end perms ..."
      code = second == "rwxp";
    } else if (code && first == "AnonHugePages:") {
      long value = 0;
      std::istringstream(second) >> value;
      kilobytes += value;
    }
  }
  return kilobytes;
}

// Each test sets the switch it needs and gets the process's own back afterwards.
class EngineSetUp : public testing::Test {
 protected:
  void SetUp() override { was_disabled_ = HugePagesDisabled(); }
  void TearDown() override { DisableHugePages(was_disabled_); }

 private:
  bool was_disabled_ = false;
};

TEST_F(EngineSetUp, LeavesTheHugePagesSwitchAsItWas) {
  for (const bool disabled : {false, true}) {
    DisableHugePages(disabled);
    const quorvel::sim::Cpu cpu;
    EXPECT_EQ(HugePagesDisabled(), disabled) << (disabled ? "disabled" : "allowed") << " before";
  }
}

// Set up with huge pages allowed, the engine would put a 2 MiB page under its prologue (on a
// machine whose kernel offers them).
TEST_F(EngineSetUp, NoHugePageUnderTheCodeBufferStart) {
  DisableHugePages(false);
  quorvel::sim::Cpu cpu;
  cpu.map_ram(0, 0x1000, UC_PROT_ALL);  // needs the engine set up, whenever that happens
  EXPECT_EQ(HugePagesUnderCode(), 0);
}

}  // namespace
