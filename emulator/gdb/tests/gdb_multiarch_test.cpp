// The real gdb-multiarch against the stub over a fake core: it must accept the target
// description (s0 as a pseudo register of d0, msp/psp/primask/control by name), read and write
// registers and memory, plant a breakpoint, continue to it, step and detach.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gdb/gdb_server.h"
#include "gdb/tests/fake_target.h"

namespace quorvel::sim::gdb {
namespace {

using testing::FakeTarget;

// Reads until end of file, so it blocks until the command closes its output. A failed popen gives
// the same empty string as a command that printed nothing, and the exit status is not passed on:
// callers judge by the text alone.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  ::pclose(pipe);
  return output;
}

TEST(GdbMultiarch, DebugsTheFakeCore) {
  if (RunCommand("command -v gdb-multiarch").empty()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (tools/bootstrap.sh installs it)";
  }
  FakeTarget target;
  // Inside the fake's RAM, because its reads fail everywhere else and gdb may fetch the code
  // around the PC.
  target.pc() = 0x20000100;
  target.regs[static_cast<unsigned>(CoreRegister::Sp)] = 0x20008000;
  target.regs[static_cast<unsigned>(CoreRegister::Msp)] = 0x20008000;
  target.regs[static_cast<unsigned>(CoreRegister::Xpsr)] = 0x01000000;
  target.regs[static_cast<unsigned>(CoreRegister::Control)] = 4;
  float one_and_half = 1.5f;
  // Copies the bit pattern, since the array holds raw words; assigning the float would convert 1.5
  // to the integer 1.
  std::memcpy(&target.regs[static_cast<unsigned>(SingleRegister(0))], &one_and_half, 4);
  target.ram[0] = 0x2a;

  // Detached, the fake runs to the end of its run and the serve returns. Set before the serving
  // thread starts, which reads it.
  target.end_after = 1000;

  std::ostringstream log;
  // Port 0 lets the system pick a free port; port() then tells the script where to connect.
  GdbServer server("127.0.0.1", 0, log);
  ServeResult result;
  std::thread serving([&] { result = server.serve(target, true); });

  const auto script = std::filesystem::temp_directory_path() /
                      ("quorvel-gdb-" + std::to_string(server.port()) + ".gdb");
  {
    // The inner scope closes the stream, so the whole script is on disk before gdb opens it.
    std::ofstream out(script);
    out << "set pagination off\nset confirm off\nset architecture armv7e-m\n"
        << "target remote :" << server.port() << "\n"
        << "printf \"PC=%#x\\n\", $pc\n"
        << "printf \"XPSR=%#x\\n\", $xpsr\n"
        << "printf \"MSP=%#x\\n\", $msp\n"
        << "printf \"CONTROL=%d\\n\", $control\n"
        << "printf \"S0=%f\\n\", $s0\n"
        << "set $primask = 1\n"
        << "set $s1 = 2.25\n"
        << "printf \"WORD=%#x\\n\", *(unsigned int*)0x20000000\n"
        << "set {unsigned int}0x20000004 = 0x1234\n"
        << "break *0x20000108\n"
        << "continue\n"
        << "printf \"AT=%#x\\n\", $pc\n"
        << "stepi\n"
        << "printf \"STEPPED=%#x\\n\", $pc\n"
        << "detach\n";
  }
  // The timeout bounds a hung session, and 2>&1 puts gdb's own errors into the text that a failed
  // check prints.
  const std::string output =
      RunCommand("timeout 60 gdb-multiarch -nx -batch -x " + script.string() + " 2>&1");
  // The serving thread writes result and target, so neither may be read before this join.
  serving.join();
  std::filesystem::remove(script);

  EXPECT_NE(output.find("PC=0x20000100"), std::string::npos) << output;
  // %#x prints no leading zeros: 0x01000000 comes out with seven digits.
  EXPECT_NE(output.find("XPSR=0x1000000"), std::string::npos) << output;
  EXPECT_NE(output.find("MSP=0x20008000"), std::string::npos) << output;
  EXPECT_NE(output.find("CONTROL=4"), std::string::npos) << output;
  EXPECT_NE(output.find("S0=1.5"), std::string::npos) << output;
  EXPECT_NE(output.find("WORD=0x2a"), std::string::npos) << output;
  EXPECT_NE(output.find("AT=0x20000108"), std::string::npos) << output;
  // The breakpoint is four 2-byte instructions past the start; stepi adds one more, 0x20000108 +
  // 2.
  EXPECT_NE(output.find("STEPPED=0x2000010a"), std::string::npos) << output;
  EXPECT_EQ(target.regs[static_cast<unsigned>(CoreRegister::Primask)], 1u);
  float s1 = 0;
  std::memcpy(&s1, &target.regs[static_cast<unsigned>(SingleRegister(1))], 4);
  EXPECT_EQ(s1, 2.25f);
  // 0x1234 is stored little-endian, low byte first.
  EXPECT_EQ(target.ram[4], 0x34);
  EXPECT_EQ(target.ram[5], 0x12);
  // The script never deletes its breakpoint, so leaving must clear it.
  EXPECT_TRUE(target.breakpoints.empty());
  EXPECT_EQ(result.how, ServeResult::How::Ended) << log.str();
}

}  // namespace
}  // namespace quorvel::sim::gdb
