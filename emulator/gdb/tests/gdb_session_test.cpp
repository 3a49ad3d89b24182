// The command session over a fake core: the register block layout gdb relies on, memory reads
// and writes (hex and binary, partial and failing), breakpoints, run control and its stop
// replies, and the target description.
#include "gdb/gdb_session.h"

#include <gtest/gtest.h>

#include <string>

#include "gdb/rsp.h"
#include "gdb/tests/fake_target.h"

namespace quorvel::sim::gdb {
namespace {

using testing::FakeTarget;

// Calls handle() directly, with no socket or framing in between. The target is declared before the
// session because the session is constructed on it.
class SessionTest : public ::testing::Test {
 protected:
  // For packets answered by exactly one reply. An unsupported packet still counts, as its reply is
  // one empty string; tests that expect no reply or two, or that look at the session's end, call
  // handle() themselves.
  std::string ask(std::string_view packet) {
    const SessionReply reply = session.handle(packet);
    EXPECT_EQ(reply.packets.size(), 1u) << packet;
    return reply.packets.empty() ? std::string("<none>") : reply.packets.back();
  }
  std::uint32_t& reg(CoreRegister r) { return target.regs[static_cast<unsigned>(r)]; }

  FakeTarget target;
  GdbSession session{target, nullptr};
};

// Registers travel in target byte order, low byte first: 0x12345678 becomes "78563412".
std::string Le32Hex(std::uint32_t v) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 24)};
  return HexEncode(bytes);
}

TEST_F(SessionTest, RegisterBlockFollowsTheDescription) {
  // A different value in each register, so that two swapped slots cannot pass.
  for (unsigned n = 0; n < static_cast<unsigned>(CoreRegister::Count); ++n) {
    target.regs[n] = 0x11000000u + n;
  }
  const std::string g = ask("g");
  // 16 core + xpsr (4 bytes), d0-d15 (8), fpscr, msp, psp, primask, basepri, faultmask, control.
  ASSERT_EQ(g.size(), 2u * (17 * 4 + 16 * 8 + 7 * 4));
  // Takes a byte offset and returns one 4-byte word as 8 digits; each byte is two digits, so
  // offset 68 starts at digit 136.
  auto at = [&](unsigned byte_offset) { return g.substr(std::size_t{2} * byte_offset, 8); };
  EXPECT_EQ(at(15 * 4), Le32Hex(reg(CoreRegister::Pc)));
  EXPECT_EQ(at(16 * 4), Le32Hex(reg(CoreRegister::Xpsr)));
  // d0 = s1:s0, d15 = s31:s30.
  EXPECT_EQ(at(68), Le32Hex(reg(SingleRegister(0))));
  EXPECT_EQ(at(72), Le32Hex(reg(SingleRegister(1))));
  // The doubles start at byte 68, after 17 words. d15 is at 68 + 120 = 188 and its high half, s31,
  // 4 bytes on at 192.
  EXPECT_EQ(at(68 + 15 * 8 + 4), Le32Hex(reg(SingleRegister(31))));
  const unsigned tail = 68 + 16 * 8;
  const CoreRegister order[] = {
      CoreRegister::Fpscr,   CoreRegister::Msp,       CoreRegister::Psp,    CoreRegister::Primask,
      CoreRegister::Basepri, CoreRegister::Faultmask, CoreRegister::Control};
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(at(tail + 4 * i), Le32Hex(reg(order[i]))) << i;
  }
}

TEST_F(SessionTest, SingleRegistersReadAndWrite) {
  reg(CoreRegister::Control) = 0x4;
  // Each double counts as one register here: 0-16 are the core registers and xpsr, 17-32 are
  // d0-d15, 33 is fpscr, 34 is msp, which puts control at 39 = 0x27.
  EXPECT_EQ(ask("p27"), Le32Hex(4));     // control is register 39
  EXPECT_EQ(ask("P22=78563412"), "OK");  // msp is 34
  EXPECT_EQ(reg(CoreRegister::Msp), 0x12345678u);
  EXPECT_EQ(ask("P11=000080bf0000803f"), "OK");  // d0 = {s0 = -1.0f, s1 = 1.0f}
  EXPECT_EQ(reg(SingleRegister(0)), 0xbf800000u);
  EXPECT_EQ(reg(SingleRegister(1)), 0x3f800000u);
  EXPECT_EQ(ask("p11"), "000080bf0000803f");
  EXPECT_EQ(ask("p28"), "E16");      // beyond control
  EXPECT_EQ(ask("P0=1234"), "E16");  // wrong width
  EXPECT_EQ(ask("Pzz=00000000"), "E16");
  target.read_only = CoreRegister::Pc;  // a register the core cannot take: not "OK"
  EXPECT_EQ(ask("Pf=00020000"), "E16");
  // Continuing at an address needs a PC write; when that is refused the reply is an error, with no
  // run from the old PC.
  EXPECT_EQ(ask("c200"), "E16");
}

TEST_F(SessionTest, RegisterBlockWrite) {
  std::string block;
  for (unsigned n = 0; n < 17; ++n) {
    block += Le32Hex(0xA0 + n);
  }
  EXPECT_EQ(ask("G" + block), "OK");  // a short block sets the leading registers only
  EXPECT_EQ(reg(CoreRegister::Pc), 0xAFu);
  EXPECT_EQ(reg(CoreRegister::Xpsr), 0xB0u);
  EXPECT_EQ(reg(CoreRegister::Msp), 0u);
  EXPECT_EQ(ask("Gxyz"), "E16");
  // Writing back the same value to a register the core refuses is fine; changing it is not.
  target.read_only = CoreRegister::Pc;
  // The PC already holds 0xAF from the first write, so the refused register does not fail the
  // block.
  EXPECT_EQ(ask("G" + block), "OK");
  // Register 15 starts at digit 15 * 8 = 120; only the PC now differs from what the core holds.
  block.replace(std::size_t{15} * 8, 8, Le32Hex(0x300));
  EXPECT_EQ(ask("G" + block), "E16");
}

TEST_F(SessionTest, MemoryReadsWholePartialOrFail) {
  // FakeTarget refuses a range that is even partly outside its RAM, so the shortened answer below
  // has to come from the session, not from the target.
  target.ram[0] = 0xde;
  target.ram[1] = 0xad;
  EXPECT_EQ(ask("m20000000,2"), "dead");
  // The last four bytes of RAM and four beyond: the readable head comes back.
  EXPECT_EQ(ask("m2000fffc,8"), "00000000");
  // Not even the first byte is readable, so there is no head to return: E0e, where a malformed
  // request gets E16.
  EXPECT_EQ(ask("m30000000,4"), "E0e");
  EXPECT_EQ(ask("m2000000"), "E16");
  // This range runs past the top of the 32-bit address space; it must fail and not wrap round to
  // address 0.
  EXPECT_EQ(ask("mffffffff,4"), "E0e");
}

TEST_F(SessionTest, MemoryWritesHexAndBinary) {
  EXPECT_EQ(ask("M20000010,2:beef"), "OK");
  EXPECT_EQ(target.ram[0x10], 0xbe);
  EXPECT_EQ(target.ram[0x11], 0xef);
  // The length promises two bytes and the data holds one: refused as malformed.
  EXPECT_EQ(ask("M20000010,2:be"), "E16");
  EXPECT_EQ(ask("M30000000,1:00"), "E0e");
  EXPECT_EQ(ask("X20000000,0:"), "OK");
  // Binary data with an escaped '#' (0x23) and '}' (0x7d).
  EXPECT_EQ(ask(std::string("X20000020,3:a}\x03}]")), "OK");
  // The five bytes sent are three of data: 'a', then 0x03 XOR 0x20 = 0x23, then ']' (0x5d) XOR
  // 0x20 = 0x7d. The length field counts the unescaped bytes.
  EXPECT_EQ(target.ram[0x20], 'a');
  EXPECT_EQ(target.ram[0x21], 0x23);
  EXPECT_EQ(target.ram[0x22], 0x7d);
  EXPECT_EQ(ask("X20000020,2:a"), "E16");
}

TEST_F(SessionTest, BreakpointsPlantedAndClearedOnDetach) {
  EXPECT_EQ(ask("Z0,1a0,2"), "OK");
  EXPECT_EQ(ask("Z1,1c5,2"), "OK");  // the Thumb bit is dropped
  EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x1a0, 0x1c4}));
  EXPECT_EQ(ask("z0,1a0,2"), "OK");
  // Removing a breakpoint that is already gone still answers OK, although the target's own
  // remove_breakpoint returns false for it.
  EXPECT_EQ(ask("z0,1a0,2"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x1c4}));
  // An empty reply is how the protocol says "not supported", as opposed to an error.
  EXPECT_EQ(ask("Z2,20000000,4"), "");  // watchpoints: not offered
  EXPECT_EQ(ask("Z0,zz,2"), "E16");
  const SessionReply detach = session.handle("D");
  EXPECT_EQ(detach.end, SessionEnd::Detached);
  EXPECT_TRUE(target.breakpoints.empty());
}

TEST_F(SessionTest, ContinueStopsAtBreakpointWithTrap) {
  EXPECT_EQ(ask("?"), "T05thread:1;");
  // The fake starts at 0x100 and advances by 2, so it gets here after four instructions.
  EXPECT_EQ(ask("Z0,108,2"), "OK");
  EXPECT_EQ(ask("c"), "T05thread:1;");
  EXPECT_EQ(target.pc(), 0x108u);
  // The first action that fits the thread wins: thread 1 steps, and the trailing c does not make
  // it run on.
  EXPECT_EQ(ask("vCont;s:1;c"), "T05thread:1;");
  EXPECT_EQ(target.pc(), 0x10au);
  EXPECT_EQ(target.steps, 1);
  EXPECT_EQ(ask("s"), "T05thread:1;");
  EXPECT_EQ(ask("Z0,204,2"), "OK");
  EXPECT_EQ(ask("c200"), "T05thread:1;");  // continue at an address: PC set first
  EXPECT_EQ(target.pc(), 0x204u);
}

TEST_F(SessionTest, HaltReportsInterrupt) {
  // resume() takes the pending request before its first instruction, so the continue returns at
  // once.
  target.request_halt();
  EXPECT_EQ(ask("vCont;c"), "T02thread:1;");
  // "?" repeats the last stop reason, no longer the T05 of a fresh session.
  EXPECT_EQ(ask("?"), "T02thread:1;");
}

TEST_F(SessionTest, EndOfRunReportsExitStatusWithMessage) {
  target.end_after = 3;
  target.end_code = 1;
  // Out of reach: three instructions end the run at 0x106. It is planted to show that the end of
  // the run clears it.
  EXPECT_EQ(ask("Z0,400,2"), "OK");
  const SessionReply reply = session.handle("c");
  ASSERT_EQ(reply.packets.size(), 2u);
  EXPECT_EQ(reply.packets[0], std::string("O72756e20656e6465640a"));
  // The target's message goes first as console output; W closes the run with end_code in two hex
  // digits.
  EXPECT_EQ(reply.packets[1], "W01");
  EXPECT_EQ(reply.end, SessionEnd::Ended);
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_TRUE(target.breakpoints.empty());
}

TEST_F(SessionTest, FaultReportsSegvAndKeepsSession) {
  target.fault_at = 0x104;
  const SessionReply reply = session.handle("c");
  ASSERT_EQ(reply.packets.size(), 2u);
  EXPECT_EQ(reply.packets[0], std::string("O"
                                          "7061726b656420696e204661756c744953520a"));
  EXPECT_EQ(reply.packets[1], "T0bthread:1;");
  // Unlike the end of the run, a fault leaves the debugger attached to inspect the core.
  EXPECT_EQ(reply.end, SessionEnd::None);
}

TEST_F(SessionTest, KillEndsTheSession) {
  // A kill gets no reply at all, so ask() would fail here.
  const SessionReply reply = session.handle("k");
  EXPECT_TRUE(reply.packets.empty());
  EXPECT_EQ(reply.end, SessionEnd::Killed);
}

TEST_F(SessionTest, QueriesAndUnknownPackets) {
  EXPECT_NE(ask("qSupported:multiprocess+;swbreak+").find("qXfer:features:read+"),
            std::string::npos);
  EXPECT_FALSE(session.no_ack());
  EXPECT_EQ(ask("QStartNoAckMode"), "OK");
  EXPECT_TRUE(session.no_ack());
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
  EXPECT_EQ(ask("qC"), "QC1");
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("vMustReplyEmpty"), "");
  EXPECT_EQ(ask("qTStatus"), "");
  EXPECT_EQ(ask("!"), "");
  // A known query for an unknown document is an error, not the empty "not supported" reply.
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");
}

TEST_F(SessionTest, TargetDescriptionReadsBackInChunks) {
  std::string xml;
  // Offsets and lengths are in hex. 'm' means more follows and 'l' marks the last part, the loop's
  // only normal way out.
  for (unsigned offset = 0;; offset += 0x100) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,100", offset);
    const std::string part = ask(request);
    ASSERT_FALSE(part.empty());
    ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
    // Skips the marker, then unescapes each part by itself, so no escape may be split between two
    // parts.
    const auto data = UnescapeBinary(std::string_view(part).substr(1));
    ASSERT_TRUE(data.has_value());
    xml += *data;
    if (part[0] == 'l') {
      break;
    }
  }
  // Offsets advance by 0x100 whatever came back, so an 'm' part with fewer or more unescaped bytes
  // would show here as a gap or a repeat.
  EXPECT_EQ(xml, TargetDescriptionXml());
  for (const char* needle :
       {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system", "\"xpsr\"",
        "\"d15\"", "\"fpscr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"control\""}) {
    EXPECT_NE(xml.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
}  // namespace quorvel::sim::gdb
