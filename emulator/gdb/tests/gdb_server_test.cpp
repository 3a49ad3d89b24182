// The stub's transport over real loopback sockets with a scripted client: the handshake, one
// debugger at a time, Ctrl-C while the core runs, detach and re-attach, a lost connection, the
// end of the run, and waiting for a debugger before the first instruction.
#include "gdb/gdb_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "endpoints/host_socket.h"
#include "gdb/rsp.h"
#include "gdb/tests/fake_target.h"

namespace quorvel::sim::gdb {
namespace {

using testing::FakeTarget;

// A minimal debugger: sends framed packets and reads framed replies (acks skipped).
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(ConnectTcp("127.0.0.1", port)) {}

  void send(std::string_view payload) { ASSERT_TRUE(WriteAll(fd_.get(), FramePacket(payload))); }
  void send_raw(std::string_view bytes) { ASSERT_TRUE(WriteAll(fd_.get(), bytes)); }

  // The next packet's payload; "<closed>" or "<timeout>" when none comes.
  std::string reply() {
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->kind == RspEvent::Kind::Packet) {
          std::string payload = it->payload;
          events_.erase(events_.begin(), it + 1);
          return payload;
        }
      }
      events_.clear();
      if (!WaitReadable(fd_.get(), 10000)) {
        return "<timeout>";
      }
      std::uint8_t buffer[4096];
      const ReadResult r = ReadSome(fd_.get(), buffer);
      if (r.closed) {
        return "<closed>";
      }
      decoder_.feed(std::span(buffer, r.count), events_);
    }
  }

  std::string ask(std::string_view payload) {
    send(payload);
    return reply();
  }

  // True when the server closes the connection without a word.
  bool closed_by_peer() {
    if (!WaitReadable(fd_.get(), 10000)) {
      return false;
    }
    std::uint8_t buffer[64];
    return ReadSome(fd_.get(), buffer).closed;
  }

  void close() { fd_.reset(); }

 private:
  Fd fd_;
  RspDecoder decoder_;
  std::vector<RspEvent> events_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(bool wait_for_debugger) {
    thread_ = std::thread(
        [this, wait_for_debugger] { result_ = server_.serve(target_, wait_for_debugger); });
  }
  ServeResult finish() {
    thread_.join();
    return result_;
  }

  FakeTarget target_;
  std::ostringstream log_;
  GdbServer server_{"127.0.0.1", 0, log_};
  std::thread thread_;
  ServeResult result_;
};

TEST_F(ServerTest, WaitsForDebuggerAndRefusesASecond) {
  target_.end_after = 4;
  start(true);
  Client first(server_.port());
  EXPECT_EQ(first.ask("?"), "T05thread:1;");
  EXPECT_EQ(target_.resumes.load(), 0);  // nothing ran before the debugger came
  Client second(server_.port());
  EXPECT_TRUE(second.closed_by_peer());
  // The first debugger is still served.
  EXPECT_EQ(first.ask("m20000000,1"), "00");
  EXPECT_EQ(first.ask("QStartNoAckMode"), "OK");
  EXPECT_EQ(first.ask("p0f"), "00010000");
  first.send("k");
  const ServeResult result = finish();
  EXPECT_EQ(result.how, ServeResult::How::Killed);
  EXPECT_NE(log_.str().find("refused a second debugger"), std::string::npos) << log_.str();
}

TEST_F(ServerTest, InterruptHaltsRunningCoreAndDebuggerCanReattach) {
  target_.run_until_halt = true;
  start(true);
  {
    Client first(server_.port());
    EXPECT_EQ(first.ask("Z0,300,2"), "OK");
    first.send("c");
    first.send_raw("\x03");
    EXPECT_EQ(first.reply(), "T02thread:1;");
    EXPECT_EQ(first.ask("D"), "OK");
  }
  EXPECT_TRUE(target_.breakpoints.empty());
  // Detached, the machine runs on; a new debugger halts it and is served.
  Client again(server_.port());
  EXPECT_EQ(again.ask("?"), "T05thread:1;");
  EXPECT_GE(target_.resumes.load(), 2);
  again.send("k");
  EXPECT_EQ(finish().how, ServeResult::How::Killed);
}

TEST_F(ServerTest, LostDebuggerLeavesNoBreakpointAndRunEnds) {
  target_.end_after = 50;
  start(true);
  {
    Client first(server_.port());
    EXPECT_EQ(first.ask("Z0,104,2"), "OK");
    EXPECT_EQ(first.ask("c"), "T05thread:1;");
    EXPECT_EQ(first.ask("Z0,140,2"), "OK");
  }  // gone without a detach
  const ServeResult result = finish();
  EXPECT_EQ(result.how, ServeResult::How::Ended);
  EXPECT_TRUE(target_.breakpoints.empty());
  EXPECT_NE(log_.str().find("disconnected"), std::string::npos) << log_.str();
}

TEST_F(ServerTest, EndOfRunUnderDebuggerSendsExitStatus) {
  target_.end_after = 10;
  target_.end_code = 2;
  start(true);
  Client first(server_.port());
  first.send("c");
  EXPECT_EQ(first.reply(), std::string("O72756e20656e6465640a"));
  EXPECT_EQ(first.reply(), "W02");
  const ServeResult result = finish();
  EXPECT_EQ(result.how, ServeResult::How::Ended);
  EXPECT_EQ(result.exit_code, 2);
}

TEST_F(ServerTest, FreeRunWithoutDebuggerEnds) {
  target_.end_after = 10;
  start(false);
  const ServeResult result = finish();
  EXPECT_EQ(result.how, ServeResult::How::Ended);
  EXPECT_EQ(target_.resumes.load(), 1);
}

TEST_F(ServerTest, BadChecksumIsNackedAndNackResends) {
  start(true);
  Client first(server_.port());
  EXPECT_EQ(first.ask("qC"), "QC1");
  first.send_raw("$qC#00");
  first.send_raw("-");  // asks for the last reply again
  EXPECT_EQ(first.reply(), "QC1");
  first.send("k");
  EXPECT_EQ(finish().how, ServeResult::How::Killed);
}

TEST(GdbServerBind, BusyPortIsReported) {
  std::ostringstream log;
  GdbServer first("127.0.0.1", 0, log);
  EXPECT_THROW(GdbServer("127.0.0.1", first.port(), log), EndpointError);
  EXPECT_THROW(GdbServer("not-an-address", 0, log), EndpointError);
}

}  // namespace
}  // namespace quorvel::sim::gdb
